#!/usr/bin/env bash
# bench/decoding-memory.sh FIXTURE EXE CONNECTIONS...
#
# Peak memory of the program while answers are decoded on the fly: the program serves FIXTURE
# as a user starts one server (serve-entry.sh); once its page has loaded (5 s), its own
# process's VmRSS is read, then for each count in CONNECTIONS wrk sends that many clients
# asking for /game.wasm.br without accept-encoding (so every answer is decoded) for 10 s, and
# the process's VmHWM (its peak resident memory so far) and the answers wrk counted are
# printed. Needs a display and a session bus: run it under tests/xvfb_display.py --dbus.
set -euo pipefail
(($# >= 3)) || { echo "usage: $0 FIXTURE EXE CONNECTIONS..." >&2; exit 2; }
fixture=$1 exe=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash "$here/serve-entry.sh" "$exe" "$fixture" "$port" "$home" >/dev/null 2>&1 &
pid=$!  # serve-entry.sh execs the program
for _ in $(seq 150); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
  sleep 0.2
done
sleep 5
kb() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$pid/status"; }
echo "$exe: VmRSS before $(kb VmRSS) kB"
for c in "$@"; do
  out=$(wrk -t4 -c"$c" -d10s --timeout 30s "http://127.0.0.1:$port/game.wasm.br")
  answers=$(awk '/requests in/{print $1}' <<<"$out")
  errors=$(awk '/Non-2xx/{print $NF}' <<<"$out")
  echo "$c connections: VmHWM $(kb VmHWM) kB, $answers answers, non-2xx ${errors:-0}"
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
