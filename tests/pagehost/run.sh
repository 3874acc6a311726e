#!/usr/bin/env bash
# Runs the browser tests of the page host: the fixture program named by the first argument,
# the real page in headless Chromium, attacks from curl and from a page on another loopback
# port. playwright-core comes from tests/ui (installed there when missing, pinned by its lock
# file). Needs node 18 or newer; NODE picks another node binary.
set -euo pipefail
fixture=$1
here=$(cd "$(dirname "$0")" && pwd)
chromium=${TOLLAMO_CHROMIUM:-/usr/bin/chromium}
node=${NODE:-node}
if [ ! -x "$chromium" ]; then
  echo "[pagehost-tests] $chromium not found: skipped" >&2
  exit 77
fi
if ! command -v curl >/dev/null; then
  echo "[pagehost-tests] curl not found: skipped" >&2
  exit 77
fi
if [ ! -d "$here/../ui/node_modules/playwright-core" ]; then
  (cd "$here/../ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
TOLLAMO_PAGEHOST_FIXTURE=$fixture exec "$node" --test "$here/bridge.test.js"
