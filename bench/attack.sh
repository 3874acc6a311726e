#!/usr/bin/env bash
# bench/attack.sh [OUT_DIR] [attack.py options...]
#
# Slow clients and idle connections against the program serving one folder on
# 127.0.0.1, while a normal client fetches a page every second:
#   slowloris (slowhttptest -H), slow body (-B), slow read (-X) and 10,000
#   idle connections; each case on a fresh start, bounded (default 60 s of
#   attack, --duration S to change).
# Reports the normal client's worst latency and the program's own peak RSS and
# descriptor count per case (OUT_DIR/attack.md, OUT_DIR/attack.json); see
# bench/attack.py for every option (--cases, --conns, --idle, ...).
#
#   bench/attack.sh /tmp/tollamo-attack
#   bench/attack.sh /tmp/tollamo-attack --duration 30 --cases slowloris,idle
#
# Environment as for run-peers.sh: TOLLAMO_EXE, TOLLAMO_COMMIT, TOLLAMO_BUILD_DIR. Installs
# slowhttptest with apt-get when it is missing. Without a display it reruns
# itself under Xvfb (tests/xvfb_display.py) with a private session bus.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)

if [[ -z ${DISPLAY:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "attack.sh: no display and no $tool" >&2; exit 2; }
  done
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  # Xvfb picks a free display number itself (-displayfd): no race with other displays.
  exec python3 "$REPO/tests/xvfb_display.py" --dbus -- "$0" "$@"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- "$0" "$@"
fi

OUT=$(realpath -m "${1:-$REPO/build-bench/attack-out}")
shift || true

if ! command -v slowhttptest >/dev/null; then
  echo "attack.sh: installing slowhttptest" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends slowhttptest >&2 ||
    { echo "attack.sh: slowhttptest is required" >&2; exit 2; }
fi

if [[ -n ${TOLLAMO_EXE:-} ]]; then
  EXE=$(realpath "$TOLLAMO_EXE")
else
  BUILD=$(realpath -m "${TOLLAMO_BUILD_DIR:-$REPO/build-bench}")
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLAMO_GUI=ON \
    "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" --target tollamo -j2
  EXE=$BUILD/src/main/tollamo
fi
# The sources the executable was built from: TOLLAMO_COMMIT when the executable was given.
commit_line() {
  if [[ -n ${TOLLAMO_EXE:-} ]]; then
    echo "${TOLLAMO_COMMIT:-unknown (given executable)}"
  else
    echo "$(git -C "$REPO" rev-parse HEAD 2>/dev/null || echo unknown)$(
      git -C "$REPO" diff --quiet HEAD -- src ui 2>/dev/null || echo ' with uncommitted changes in src/ or ui/')"
  fi
}
[[ -x $EXE ]] || { echo "attack.sh: no executable at $EXE" >&2; exit 2; }

mkdir -p "$OUT"
"$HERE/make-fixture.sh" "$OUT/fixture" >/dev/null
# The clients hold thousands of connections: this shell's limit up to the hard one.
ulimit -n "$(ulimit -Hn)"
{
  echo "commit: $(commit_line)"
  echo "executable: $EXE"
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "nproc: $(nproc); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "slowhttptest: $(slowhttptest -h 2>&1 | grep -m1 -o 'version.*')"
} > "$OUT/machine.txt"
status=0
python3 "$HERE/attack.py" --exe "$EXE" --fixture "$OUT/fixture" --out "$OUT" "$@" || status=$?
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$OUT/machine.txt"
exit "$status"
