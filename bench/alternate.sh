#!/usr/bin/env bash
# bench/alternate.sh FIXTURE URL_PATH ROUNDS EXE_A EXE_B
#
# Two builds of the program, served in turn (A, B, A, B, ...) as a user starts one server
# (serve-entry.sh), each pinned to CPU 1 with wrk -t1 -c32 on CPU 0: after the page has loaded
# (5 s), a 1 s warm-up, then 5 s measured while `perf stat -e task-clock` watches the program's
# own process. Prints CPU µs per request per run. Alternating takes the harness's fixed order
# (the first server of a round measured first) out of a before/after comparison. Needs a
# display and a session bus: run it under tests/xvfb_display.py --dbus.
set -euo pipefail
(($# == 5)) || { echo "usage: $0 FIXTURE URL_PATH ROUNDS EXE_A EXE_B" >&2; exit 2; }
fixture=$1 path=$2 rounds=$3
here=$(cd "$(dirname "$0")" && pwd)
exes=("$4" "$5")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 1; r <= rounds; r++)); do
  for exe in "${exes[@]}"; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    home=$(mktemp -d -p "$out")
    taskset -c 1 bash "$here/serve-entry.sh" "$exe" "$fixture" "$port" "$home" >/dev/null 2>&1 &
    pid=$!  # serve-entry.sh execs the program
    for _ in $(seq 150); do
      curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
      sleep 0.2
    done
    sleep 5
    taskset -c 0 wrk -t1 -c32 -d1s "http://127.0.0.1:$port/$path" >/dev/null
    perf stat -e task-clock -p "$pid" -o "$out/perf.txt" -- sleep 5 &
    watch=$!
    n=$(taskset -c 0 wrk -t1 -c32 -d5s "http://127.0.0.1:$port/$path" | awk '/requests in/{print $1}')
    wait "$watch"
    ms=$(awk '/task-clock/{gsub(",","",$1); print $1}' "$out/perf.txt")
    python3 -c "import sys; print(f'{sys.argv[1]}  {int(sys.argv[2]):,} requests  {float(sys.argv[3]) * 1000 / int(sys.argv[2]):.2f} µs/request')" "$exe" "$n" "$ms"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
done
