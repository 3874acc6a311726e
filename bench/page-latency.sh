#!/usr/bin/env bash
# bench/page-latency.sh [OUT_DIR] [LOAD_SECONDS] [PATH]
#
# How promptly the page's commands answer while one server is under full load.
# The test build of the program (tollamo_testhooks: the same program plus a
# script file run in its page) serves the fixture as entry "bench" in serve
# mode; bench/page_latency.js in the page calls list_servers every 250 ms and
# starts and stops a second entry every 2 s, timing each answer. The script
# meanwhile leaves the program idle for 10 s, loads the served entry with wrk
# (-t2 -c64, unpinned, so both cores are busy; default 20 s on
# /index.html), then idle again for 10 s. Prints the answer times per phase
# (OUT_DIR/page-latency.md).
#
# Environment: TOLLAMO_TESTHOOKS_EXE (take this test build; TOLLAMO_COMMIT: the
# commit it was built from), else
# TOLLAMO_BUILD_DIR (default build-bench) is built for tollamo_testhooks.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)

if [[ -z ${DISPLAY:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "page-latency.sh: no display and no $tool" >&2; exit 2; }
  done
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  # Xvfb picks a free display number itself (-displayfd): no race with other displays.
  exec python3 "$REPO/tests/xvfb_display.py" --dbus -- "$0" "$@"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- "$0" "$@"
fi

OUT=$(realpath -m "${1:-$REPO/build-bench/page-latency-out}")
LOAD=${2:-20}
TARGET=${3:-/index.html}
IDLE=10

if [[ -n ${TOLLAMO_TESTHOOKS_EXE:-} ]]; then
  EXE=$(realpath "$TOLLAMO_TESTHOOKS_EXE")
else
  BUILD=$(realpath -m "${TOLLAMO_BUILD_DIR:-$REPO/build-bench}")
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLAMO_GUI=ON \
    "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" --target tollamo_testhooks -j2
  EXE=$BUILD/src/main/tollamo_testhooks
fi
[[ -x $EXE ]] || { echo "page-latency.sh: no executable at $EXE" >&2; exit 2; }
command -v wrk >/dev/null || { echo "page-latency.sh: wrk is required" >&2; exit 2; }

mkdir -p "$OUT"
FIXTURE=$OUT/fixture
"$HERE/make-fixture.sh" "$FIXTURE" >/dev/null
HOME_DIR=$OUT/home
rm -rf "$HOME_DIR"; mkdir -p "$HOME_DIR/.httpserver-manager"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port); OTHER_PORT=$(free_port)
python3 - "$HOME_DIR/.httpserver-manager/config.json" "$FIXTURE" "$PORT" "$OTHER_PORT" <<'PY'
import json, sys
path, root, port, other = sys.argv[1:]
def entry(id_, name, p):
    return {"id": id_, "name": name, "root_dir": root, "port": int(p), "index_file": "",
            "auto_start": False, "lan_access": False, "spa_fallback": False, "created_at": ""}
with open(path, "w", encoding="utf-8") as f:
    json.dump({"version": 1, "servers": [entry("bench1", "bench", port),
                                         entry("other1", "other", other)]}, f, indent=2)
PY
SECONDS_TOTAL=$((IDLE + LOAD + IDLE + 5))
sed -e "s/@SECONDS@/$SECONDS_TOTAL/" -e "s/@OTHER@/other1/" "$HERE/page_latency.js" > "$OUT/probe.js"

LOG=$OUT/program.log
PHASES=$OUT/phases.txt
: > "$PHASES"
HOME=$HOME_DIR TOLLAMO_TEST_SCRIPT=$OUT/probe.js setsid "$EXE" --serve bench --port "$PORT" \
  </dev/null >"$LOG" 2>&1 &
PID=$!
cleanup() {
  kill -TERM -- "-$PID" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$PID" 2>/dev/null || true
}
trap cleanup EXIT

wait_line() {   # PATTERN TIMEOUT_S
  local start=$SECONDS
  while ((SECONDS - start < $2)); do
    grep -q -- "$1" "$LOG" && return 0
    kill -0 "$PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
wait_line '\[lat\] [0-9]* begin' 90 || { echo "page-latency.sh: the page script did not start (see $LOG)" >&2; exit 1; }
now_ms() { date +%s%3N; }
echo "idle-before $(now_ms)" >> "$PHASES"
sleep "$IDLE"
echo "load $(now_ms)" >> "$PHASES"
timeout -k 5 $((LOAD + 30)) wrk -t2 -c64 --timeout 10s -d"${LOAD}s" "http://127.0.0.1:$PORT$TARGET" \
  > "$OUT/wrk.txt" 2>&1 || true
echo "idle-after $(now_ms)" >> "$PHASES"
sleep "$IDLE"
echo "stop $(now_ms)" >> "$PHASES"
wait_line '\[lat\] [0-9]* end' 30 || true
{
  if [[ -n ${TOLLAMO_TESTHOOKS_EXE:-} ]]; then
    echo "commit: ${TOLLAMO_COMMIT:-unknown (given executable)}"
  else
    echo "commit: $(git -C "$REPO" rev-parse HEAD)$(git -C "$REPO" diff --quiet HEAD -- src ui ||
      echo ' with uncommitted changes in src/ or ui/')"
  fi
  echo "executable: $EXE"
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ); nproc $(nproc); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "load: wrk -t2 -c64 -d${LOAD}s http://127.0.0.1:PORT$TARGET: $(grep -E 'Requests/sec' "$OUT/wrk.txt" | tr -s ' ')"
} > "$OUT/machine.txt"

python3 - "$LOG" "$PHASES" "$OUT/machine.txt" <<'PY' | tee "$OUT/page-latency.md"
import re, statistics, sys
log, phases_file, machine = sys.argv[1:]
phases = [(l.split()[0], int(l.split()[1])) for l in open(phases_file) if l.strip()]
calls = []
for line in open(log, errors="replace"):
    m = re.search(r"\[lat\] (\d+) (\w+) ([\d.]+) (true|false)", line)
    if m and m.group(2) not in ("begin", "end"):
        calls.append((int(m.group(1)), m.group(2), float(m.group(3)), m.group(4) == "true"))
def phase_of(t):
    name = None
    for p, start in phases:
        if t >= start:
            name = p
    return name
print(open(machine).read())
print("| phase | command | calls | failed | median ms | p95 ms | worst ms |")
print("|---|---|--:|--:|--:|--:|--:|")
for p, _ in phases[:-1]:
    for cmd in ("list_servers", "start_server", "stop_server"):
        v = [c for c in calls if phase_of(c[0]) == p and c[1] == cmd]
        ms = sorted(c[2] for c in v)
        if not ms:
            continue
        p95 = ms[min(len(ms) - 1, int(round(0.95 * (len(ms) - 1))))]
        print(f"| {p} | {cmd} | {len(ms)} | {sum(not c[3] for c in v)} | "
              f"{statistics.median(ms):.1f} | {p95:.1f} | {ms[-1]:.1f} |")
PY
