#!/usr/bin/env bash
# Runs the browser tests of the page in headless Chromium. Installs the npm tooling
# (playwright-core, pinned by package-lock.json) first when it is missing.
# Needs node 18 or newer (Debian 12's own node is enough); NODE picks another node binary.
set -euo pipefail
cd "$(dirname "$0")"
chromium=${TOLLAMO_CHROMIUM:-/usr/bin/chromium}
node=${NODE:-node}
if [ ! -x "$chromium" ]; then
  echo "[ui-tests] $chromium not found: skipped" >&2
  exit 77
fi
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# One file at a time: each starts its own browser and the machine is small. The runner's own
# options for this differ between node versions, so the loop is here; every test carries its
# own timeout.
status=0
for file in ./*.test.js; do
  "$node" --test "$file" || status=1
done
exit "$status"
