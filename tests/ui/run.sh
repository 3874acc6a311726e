#!/usr/bin/env bash
# Runs the browser tests of the page in headless Chromium. Installs the npm tooling
# (playwright-core, pinned by package-lock.json) first when it is missing.
set -euo pipefail
cd "$(dirname "$0")"
chromium=${TOLLAMO_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "[ui-tests] $chromium not found: skipped" >&2
  exit 77
fi
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# One file at a time: each starts its own browser and the machine is small.
exec node --test --test-concurrency=1 --test-timeout=60000 ./*.test.js
