#!/usr/bin/env bash
# bench/rotate.sh URL_PATH ROUNDS SPEC...
#
# Several servers measured in turn, the order rotating from round to round (A B C, B C A,
# C A B, ...), so that no server is always first, which on a shared machine shows as a cost of
# its own. Each run: a fresh start of the server pinned to SERVER_CPU (default 1), 5 s to
# settle, a 1 s warm-up, then 5 s of `wrk -t1 -c32` pinned to CLIENT_CPU (default 0) while
# `perf stat -e task-clock` watches the server's own process: CPU µs per request.
#
# SPEC is NAME=COMMAND; COMMAND is run through bash with {port} replaced by a free port and
# {conf} by a copy of the file named by CONF_<NAME> (if set) with {port} replaced in it too.
# The program: 'tollamo=exec bench/serve-entry.sh EXE FIXTURE {port} $(mktemp -d)' (needs a
# display and a session bus: run everything under tests/xvfb_display.py --dbus).
set -euo pipefail
(($# >= 3)) || { echo "usage: $0 URL_PATH ROUNDS NAME=COMMAND..." >&2; exit 2; }
path=$1 rounds=$2
shift 2
specs=("$@")
server_cpu=${SERVER_CPU:-1} client_cpu=${CLIENT_CPU:-0}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#specs[@]}; k++)); do
    spec=${specs[$(((k + r) % ${#specs[@]}))]}
    name=${spec%%=*} command=${spec#*=}
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    conf_var=CONF_${name//-/_}
    if [[ -n ${!conf_var:-} ]]; then
      sed "s/{port}/$port/g" "${!conf_var}" > "$out/$name.conf"
    fi
    command=${command//\{port\}/$port}
    command=${command//\{conf\}/$out/$name.conf}
    taskset -c "$server_cpu" bash -c "$command" >/dev/null 2>&1 &
    pid=$!  # the command execs the server
    for _ in $(seq 150); do
      curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
      sleep 0.2
    done
    sleep 5
    taskset -c "$client_cpu" wrk -t1 -c32 -d1s "http://127.0.0.1:$port/$path" >/dev/null
    perf stat -e task-clock -p "$pid" -o "$out/perf.txt" -- sleep 5 &
    watch=$!
    n=$(taskset -c "$client_cpu" wrk -t1 -c32 -d5s "http://127.0.0.1:$port/$path" | awk '/requests in/{print $1}')
    wait "$watch"
    ms=$(awk '/task-clock/{gsub(",","",$1); print $1}' "$out/perf.txt")
    python3 -c "import sys; print(f'round {int(sys.argv[4]) + 1}  {sys.argv[1]:<20} {int(sys.argv[2]):>9,} requests  {float(sys.argv[3]) * 1000 / int(sys.argv[2]):.2f} µs/request')" "$name" "$n" "$ms" "$r"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
done
