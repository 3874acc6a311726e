#!/usr/bin/env bash
# bench/live/live-reload.sh [OUT_DIR]
#
# Live reload beside the tools users compare it with, in one run: the real program
# (`tollamo --serve bench --port PORT --live`, one config entry in a fresh HOME) and
# live-server, browser-sync and Vite from npm (pinned by package-lock.json here, installed
# into bench/live/node_modules on first use: benchmark tooling, never shipped), each serving a
# fresh folder to a page in headless Chromium (Debian's, through playwright-core).
# live_reload.js says what is measured. Results: OUT_DIR/live-reload.md, OUT_DIR/results.json,
# OUT_DIR/machine.txt.
#
# Environment: TOLLAMO_EXE (take this executable; TOLLAMO_COMMIT: the commit it was built
# from), else TOLLAMO_BUILD_DIR (default build-bench) is built for target tollamo;
# SAVES (default 60), IDLE_SECONDS (default 60), SERVERS (comma list), TREE=0 (no tree part).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)

if [[ -z ${DISPLAY:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "live-reload.sh: no display and no $tool" >&2; exit 2; }
  done
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  # Xvfb picks a free display number itself (-displayfd); display and bus stay outside the
  # measured processes, as a desktop's do.
  exec python3 "$REPO/tests/xvfb_display.py" --dbus -- "$0" "$@"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- "$0" "$@"
fi

OUT=$(realpath -m "${1:-$REPO/build-bench/live-reload-out}")
if [[ -n ${TOLLAMO_EXE:-} ]]; then
  EXE=$(realpath "$TOLLAMO_EXE")
  commit=${TOLLAMO_COMMIT:-unknown (given executable)}
else
  BUILD=$(realpath -m "${TOLLAMO_BUILD_DIR:-$REPO/build-bench}")
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLAMO_GUI=ON "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" --target tollamo -j2
  EXE=$BUILD/src/main/tollamo
  commit="$(git -C "$REPO" rev-parse HEAD)$(git -C "$REPO" diff --quiet HEAD -- src ui || echo ' with uncommitted changes in src/ or ui/')"
fi
[[ -x $EXE ]] || { echo "live-reload.sh: no executable at $EXE" >&2; exit 2; }
if [[ ! -d $HERE/node_modules/playwright-core ]]; then
  (cd "$HERE" && npm ci --no-audit --no-fund --loglevel=error)
fi

rm -rf "$OUT"; mkdir -p "$OUT"
{
  echo "commit: $commit"
  echo "executable: $EXE"
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ); nproc $(nproc); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "node $(node --version); $(/usr/bin/chromium --version 2>/dev/null | head -n 1)"
} > "$OUT/machine.txt"
cd "$HERE"
node live_reload.js "$OUT" "$EXE" | tee "$OUT/live-reload.md.tmp"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$OUT/machine.txt"
rm -f "$OUT/live-reload.md.tmp"
cat "$OUT/machine.txt"
