#!/usr/bin/env bash
# Fails when a generated or leftover file is tracked: compiled Python, merge and patch leftovers.
# Usage: check_tracked.sh [project root].
set -euo pipefail
cd "${1:-.}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_tracked: not a git checkout, nothing to check"
  exit 0
fi
bad=$(git ls-files | grep -E '(^|/)__pycache__/|\.py[co]$|\.orig$|\.rej$' || true)
if [ -n "$bad" ]; then
  echo "check_tracked: these tracked files are generated or left over; remove them:"
  echo "$bad"
  exit 1
fi
echo "check_tracked: no generated or leftover file is tracked"
