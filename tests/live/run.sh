#!/usr/bin/env bash
# tests/live/run.sh EXE TEST_FILE
# Runs one file of the live reload tests: the real program EXE in serve mode, its pages in
# headless Chromium through playwright-core (the page tests' pinned copy in tests/ui, installed
# first when missing). Needs node 18 or newer; NODE picks another node binary.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
chromium=${TOLLAMO_CHROMIUM:-/usr/bin/chromium}
node=${NODE:-node}
if [ ! -x "$chromium" ]; then
  echo "[live-tests] $chromium not found: skipped" >&2
  exit 77
fi
if [ ! -d "$here/../ui/node_modules/playwright-core" ]; then
  (cd "$here/../ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
TOLLAMO_EXE=$(realpath "$1") exec "$node" --test "$here/$2"
