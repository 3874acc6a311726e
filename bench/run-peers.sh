#!/usr/bin/env bash
# bench/run-peers.sh [OUT_DIR] [peers.sh options...]
#
# Benchmarks the program itself, started as a user starts one server
# (`tollamo --serve bench --port PORT`, one config entry for the fixture in a
# fresh HOME), side by side with lighttpd, nginx and "limit" (nginx answering
# from memory, the machine's ceiling) in one run of bench/peers.sh.
#
#   bench/run-peers.sh /tmp/tollamo-bench
#   bench/run-peers.sh /tmp/tollamo-bench --duration 5 --repeat 1   # quick pass
#
# Environment:
#   TOLLAMO_EXE        take this executable instead of building one
#   TOLLAMO_COMMIT     the commit it was built from (recorded in machine.txt)
#   TOLLAMO_BUILD_DIR  build folder (default: build-bench next to the sources),
#                      configured RelWithDebInfo with the desktop shell, target tollamo
#   TOLLAMO_DRIVER=1   also build bench/bench_serve.cpp (the file service alone on one
#                      thread, not the program) and show it as the extra row "driver";
#                      or TOLLAMO_DRIVER=PATH to take a built one
#
# Without a display it reruns itself under a virtual display (Xvfb, through tests/xvfb_display.py) with a
# private session bus (dbus-run-session), which thus stay outside the measured
# process tree, as a user's desktop does. The program's own process is
# reported apart from its page processes (peers.sh --own-comm tollamo).
# Results: OUT_DIR/results.md and OUT_DIR/results.tsv; the first lines of
# OUT_DIR/machine.txt hold the commit, the date and the machine's load.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)

if [[ -z ${DISPLAY:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "run-peers.sh: no display and no $tool" >&2; exit 2; }
  done
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  # Xvfb picks a free display number itself (-displayfd): no race with other displays.
  exec python3 "$REPO/tests/xvfb_display.py" --dbus -- "$0" "$@"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- "$0" "$@"
fi

OUT=$(realpath -m "${1:-$REPO/build-bench/bench-out}")
shift || true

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
[[ -x $EXE ]] || { echo "run-peers.sh: no executable at $EXE" >&2; exit 2; }

extra=()
peers=ours,lighttpd,nginx,limit
if [[ -n ${TOLLAMO_DRIVER:-} && ${TOLLAMO_DRIVER} != 0 ]]; then
  driver=$TOLLAMO_DRIVER
  if [[ $driver == 1 ]]; then
    [[ -n ${BUILD:-} ]] || { echo "run-peers.sh: TOLLAMO_DRIVER=1 needs a build folder" >&2; exit 2; }
    cmake --build "$BUILD" --target tollamo_bench_serve -j2
    driver=$BUILD/bench/tollamo_bench_serve
  fi
  [[ -x $driver ]] || { echo "run-peers.sh: no driver at $driver" >&2; exit 2; }
  extra=(--driver "exec $(printf '%q' "$(realpath "$driver")") --root {root} --port {port}")
  peers=ours,driver,lighttpd,nginx,limit
fi

# Seconds of CPU time the hypervisor gave to others while this machine wanted it, since boot
# (the "steal" column of /proc/stat): a virtual machine can be slowed by its host with no
# process of its own to show for it.
steal_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '/^cpu /{printf "%.1f", $9 / hz}' /proc/stat
}

mkdir -p "$OUT"
FIXTURE=$OUT/fixture
"$HERE/make-fixture.sh" "$FIXTURE" >/dev/null

{
  echo "commit: $(commit_line)"
  echo "executable: $EXE"
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "nproc: $(nproc); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "CPU time taken by the host (steal) at start: $(steal_seconds) s"
  echo "display: $DISPLAY"
} > "$OUT/machine.txt"

# The template runs as `bash -c`, pinned by the harness; serve-entry.sh execs the program,
# so the measured tree is the program and its page processes.
ours="exec $(printf '%q' "$HERE/serve-entry.sh") $(printf '%q' "$EXE") {root} {port} {out}/home"
status=0
"$HERE/peers.sh" "$FIXTURE" "$OUT" --peers "$peers" --repeat 3 --wait-quiet 30 --settle 5 --interleave \
  --ours "$ours" --ours-name tollamo --own-comm tollamo "${extra[@]}" "$@" || status=$?
{
  echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "CPU time taken by the host (steal) at end: $(steal_seconds) s"
} >> "$OUT/machine.txt"
exit "$status"
