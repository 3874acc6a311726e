#!/usr/bin/env bash
# bench/instructions.sh URL_PATH PORT SERVER_COMMAND...
#
# User-space instructions per request of one server, counted by valgrind's callgrind: a count
# that needs no hardware counters and does not move with the load of a shared virtual
# machine, unlike CPU time. The server runs under callgrind twice, once for 1 s and once for
# 4 s of `wrk -t1 -c8 http://127.0.0.1:PORT/URL_PATH`; the difference of the two totals over
# the difference of the request counts leaves out start and exit. Kernel work (the system
# calls, the TCP stack) is not counted: compare it with `perf stat -e 'syscalls:sys_enter_*'`.
#
# The server must listen on PORT on its own and end on SIGINT (callgrind writes its counts at
# exit). Examples:
#   bench/instructions.sh missing 18099 build/bench/tollamo_bench_serve --root FIXTURE --port 18099
#   bench/instructions.sh missing 18099 lighttpd -D -f CONF        # CONF: server.port = 18099
set -euo pipefail

(($# >= 3)) || { echo "usage: $0 URL_PATH PORT SERVER_COMMAND..." >&2; exit 2; }
path=$1 port=$2
shift 2
for tool in valgrind wrk curl; do
  command -v "$tool" >/dev/null || { echo "instructions.sh: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "REQUESTS INSTRUCTIONS" for one run of `seconds`.
count() {
  local seconds=$1 server
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$@" >/dev/null 2>"$work/valgrind.log" &
  server=$!
  local ready=0
  for _ in $(seq 100); do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/"; then
      ready=1
      break
    fi
    sleep 0.2
  done
  if ((!ready)); then
    kill "$server" 2>/dev/null || true
    echo "instructions.sh: the server did not answer on port $port" >&2
    exit 1
  fi
  wrk -t1 -c8 -d"${seconds}s" --timeout 5s "http://127.0.0.1:$port/$path" >"$work/wrk"
  kill -INT "$server"
  wait "$server" || true
  echo "$(awk '/requests in/{print $1}' "$work/wrk") $(awk '/^(summary|totals):/{print $2; exit}' "$work/out")"
}

read -r short_requests short_total < <(count 1 "$@")
read -r long_requests long_total < <(count 4 "$@")
python3 - "$short_requests" "$short_total" "$long_requests" "$long_total" <<'PY'
import sys
r1, i1, r2, i2 = map(int, sys.argv[1:])
print(f"{(i2 - i1) / (r2 - r1):.0f} instructions per request ({r2 - r1} requests apart)")
PY
