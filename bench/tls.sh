#!/usr/bin/env bash
# bench/tls.sh [OUT_DIR] [--duration S] [--connections N] [--rounds N] [--server program|driver]
#
# HTTPS beside nginx, in one run: keep-alive GETs of a 1 KiB and a 1 MiB file over TLS, and new
# handshakes per second (every request on a new connection: "Connection: close", and wrk resumes
# no session), each with wrk -t1 -cN for S seconds after a 1 s warm-up. Servers are pinned to
# CPU 1 and wrk to CPU 0; each server's CPU time per request is read from /proc/PID/stat over
# the measured run, beside its req/s: the program's own process (its page's processes, which
# share the pinned core, are shown apart as "its tree"), nginx's master and worker. Rounds
# alternate the servers, each started afresh.
#
#   bench/tls.sh /tmp/tls-bench
#   bench/tls.sh /tmp/tls-bench --server driver --duration 5 --rounds 3
#
# --server program (default): the program itself, `tollamo --serve bench --port P --https` with
#   one config entry in a fresh HOME (its CA and leaf are made there by the program: an EC
#   P-256 leaf signed by an EC P-256 CA). nginx is given a leaf of the same shape (P-256,
#   signed by a P-256 CA made here with the openssl CLI, the same chain length), so both sign
#   with the same kind of key and send a chain of the same size. Needs a display and a session
#   bus; without one it reruns itself under Xvfb and dbus-run-session, as run-peers.sh does.
# --server driver: bench/bench_serve.cpp (the file service alone, the program's TLS context)
#   with the very certificate and key nginx has.
#
# Environment: TOLLAMO_EXE (default build/src/main/tollamo), TOLLAMO_DRIVER (default
# build/bench/tollamo_bench_serve). Results: OUT_DIR/results.md, OUT_DIR/results.tsv; every
# command as run in OUT_DIR/commands.txt. All traffic goes to 127.0.0.1.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)

OUT=$(realpath -m "${1:-$REPO/build-bench/tls-out}")
shift || true
DURATION=5 CONNECTIONS=32 ROUNDS=3 SERVER=program
while (($#)); do
  case $1 in
    --duration) DURATION=$2; shift 2 ;;
    --connections) CONNECTIONS=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --server) SERVER=$2; shift 2 ;;
    *) echo "tls.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $SERVER == program || $SERVER == driver ]] || { echo "tls.sh: --server program|driver" >&2; exit 2; }

if [[ $SERVER == program && -z ${DISPLAY:-} ]]; then
  for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "tls.sh: no display and no $tool" >&2; exit 2; }
  done
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  exec python3 "$REPO/tests/xvfb_display.py" --dbus -- "$0" "$OUT" --duration "$DURATION" \
    --connections "$CONNECTIONS" --rounds "$ROUNDS" --server "$SERVER"
fi
if [[ $SERVER == program && -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- "$0" "$OUT" --duration "$DURATION" --connections "$CONNECTIONS" \
    --rounds "$ROUNDS" --server "$SERVER"
fi

EXE=$(realpath -m "${TOLLAMO_EXE:-$REPO/build/src/main/tollamo}")
DRIVER=$(realpath -m "${TOLLAMO_DRIVER:-$REPO/build/bench/tollamo_bench_serve}")
for tool in wrk nginx openssl curl taskset; do
  command -v "$tool" >/dev/null || { echo "tls.sh: $tool is missing" >&2; exit 2; }
done
if [[ $SERVER == program ]]; then
  [[ -x $EXE ]] || { echo "tls.sh: no program at $EXE" >&2; exit 2; }
else
  [[ -x $DRIVER ]] || { echo "tls.sh: no driver at $DRIVER (cmake --build build --target tollamo_bench_serve)" >&2; exit 2; }
fi

rm -rf "$OUT"
mkdir -p "$OUT"/{site,tls,logs,nginx/tmp,home}
CLK_TCK=$(getconf CLK_TCK)
: >"$OUT/commands.txt"
log_command() { printf '%q ' "$@" >>"$OUT/commands.txt"; echo >>"$OUT/commands.txt"; }

# The files: 1 KiB of HTML and 1 MiB of incompressible bytes.
python3 - "$OUT/site" <<'PY'
import os, random, sys
root = sys.argv[1]
html = "<!doctype html><title>bench</title>" + "<p>" + "x" * 960 + "</p>\n"
open(os.path.join(root, "index.html"), "w").write(html[:1024].ljust(1024, "\n"))
random.seed(1)
open(os.path.join(root, "photo.jpg"), "wb").write(random.randbytes(1024 * 1024))
PY

# A CA and a leaf for 127.0.0.1, both EC P-256, with the openssl CLI.
(
  cd "$OUT/tls"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
  openssl req -x509 -new -key ca.key -subj "/CN=bench CA" -days 30 -out ca.crt \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key 2>/dev/null
  openssl req -new -key leaf.key -subj "/CN=127.0.0.1" -out leaf.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >leaf.ext
  openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
    -extfile leaf.ext -out leaf.crt 2>/dev/null
  cat leaf.crt ca.crt >chain.pem
)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

write_nginx_conf() {   # PORT
  cat >"$OUT/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $OUT/nginx/nginx.pid;
error_log $OUT/nginx/error.log warn;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    server_tokens off;
    sendfile on;
    tcp_nopush on;
    open_file_cache off;
    keepalive_requests 1000000;
    client_body_temp_path $OUT/nginx/tmp/body;
    proxy_temp_path $OUT/nginx/tmp/proxy;
    fastcgi_temp_path $OUT/nginx/tmp/fastcgi;
    uwsgi_temp_path $OUT/nginx/tmp/uwsgi;
    scgi_temp_path $OUT/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$1 ssl;
        ssl_certificate $OUT/tls/chain.pem;
        ssl_certificate_key $OUT/tls/leaf.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ecdh_curve X25519:prime256v1;
        ssl_prefer_server_ciphers on;
        ssl_session_cache shared:SSL:10m;
        ssl_session_tickets on;
        root $OUT/site;
        add_header Cache-Control no-store;
    }
}
EOF
}

SRV_PID=""
start_server() {   # NAME PORT
  local name=$1 port=$2
  case $name in
    nginx)
      write_nginx_conf "$port"
      log_command taskset -c 1 nginx -p "$OUT/nginx/" -c "$OUT/nginx/nginx.conf" -e "$OUT/nginx/error.log"
      taskset -c 1 nginx -p "$OUT/nginx/" -c "$OUT/nginx/nginx.conf" -e "$OUT/nginx/error.log" \
        >"$OUT/logs/nginx.log" 2>&1 &
      SRV_PID=$! ;;
    ours)
      if [[ $SERVER == program ]]; then
        rm -rf "$OUT/home"; mkdir -p "$OUT/home/.httpserver-manager"
        python3 - "$OUT/home/.httpserver-manager/config.json" "$OUT/site" "$port" <<'PY'
import json, sys
path, root, port = sys.argv[1:]
entry = {"id": "bench1", "name": "bench", "root_dir": root, "port": int(port), "index_file": "",
         "auto_start": False, "lan_access": False, "spa_fallback": False, "created_at": ""}
json.dump({"version": 1, "servers": [entry]}, open(path, "w"), indent=2)
PY
        log_command env HOME="$OUT/home" taskset -c 1 "$EXE" --serve bench --port "$port" --https
        HOME="$OUT/home" taskset -c 1 "$EXE" --serve bench --port "$port" --https \
          >"$OUT/logs/ours.log" 2>&1 &
      else
        log_command taskset -c 1 "$DRIVER" --root "$OUT/site" --port "$port" \
          --cert "$OUT/tls/chain.pem" --key "$OUT/tls/leaf.key"
        taskset -c 1 "$DRIVER" --root "$OUT/site" --port "$port" \
          --cert "$OUT/tls/chain.pem" --key "$OUT/tls/leaf.key" >"$OUT/logs/ours.log" 2>&1 &
      fi
      SRV_PID=$! ;;
  esac
  local i
  for ((i = 0; i < 100; i++)); do
    if curl -sk --max-time 2 -o /dev/null "https://127.0.0.1:$port/index.html"; then
      return 0
    fi
    sleep 0.1
  done
  echo "tls.sh: $name did not answer HTTPS on port $port (see $OUT/logs/)" >&2
  exit 1
}

stop_server() {
  kill "$SRV_PID" 2>/dev/null || true
  wait "$SRV_PID" 2>/dev/null || true
  SRV_PID=""
}
trap 'stop_server' EXIT

# CPU ticks (user + system) of PID's own threads.
own_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# CPU ticks (user + system) of PID and its descendants.
tree_ticks() {
  local pid=$1 total=0 child
  if [[ -r /proc/$pid/stat ]]; then
    total=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")
  fi
  for child in $(pgrep -P "$pid" || true); do
    total=$((total + $(tree_ticks "$child")))
  done
  echo "$total"
}

printf 'round\tserver\tcase\treq_per_s\trequests\tcpu_us_per_req\ttree_cpu_us_per_req\n' >"$OUT/results.tsv"
run_case() {   # ROUND NAME PORT CASE
  local round=$1 name=$2 port=$3 case=$4 path header=()
  case $case in
    1k) path=/index.html ;;
    1m) path=/photo.jpg ;;
    handshake) path=/index.html; header=(-H "Connection: close") ;;
  esac
  local url="https://127.0.0.1:$port$path"
  taskset -c 0 wrk -t1 -c"$CONNECTIONS" -d1s "${header[@]}" "$url" >/dev/null 2>&1 || true
  local before after own_before own_after
  own_before=$(own_ticks "$SRV_PID")
  before=$(tree_ticks "$SRV_PID")
  log_command taskset -c 0 wrk -t1 -c"$CONNECTIONS" -d"${DURATION}s" "${header[@]}" "$url"
  taskset -c 0 timeout $((DURATION + 30)) wrk -t1 -c"$CONNECTIONS" -d"${DURATION}s" \
    "${header[@]}" "$url" >"$OUT/logs/wrk-$round-$name-$case.txt" 2>&1
  after=$(tree_ticks "$SRV_PID")
  own_after=$(own_ticks "$SRV_PID")
  local rps requests
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$OUT/logs/wrk-$round-$name-$case.txt")
  requests=$(awk '/requests in/ { print $1 }' "$OUT/logs/wrk-$round-$name-$case.txt")
  # The server's CPU: the program's own process (its page's processes, children of it, are
  # not the server), nginx's master and worker.
  local cpu tree
  tree=$(python3 -c "print(round(($after - $before) * 1e6 / $CLK_TCK / max($requests, 1), 1))")
  if [[ $name == ours ]]; then
    cpu=$(python3 -c "print(round(($own_after - $own_before) * 1e6 / $CLK_TCK / max($requests, 1), 1))")
  else
    cpu=$tree
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "$name" "$case" "$rps" "$requests" "$cpu" \
    "$tree" >>"$OUT/results.tsv"
  printf '%-6s %-6s %-10s %12s req/s %10s µs CPU/req (tree %s)\n' "$round" "$name" "$case" \
    "$rps" "$cpu" "$tree"
}

{
  echo "commit: $(git -C "$REPO" rev-parse HEAD 2>/dev/null || echo unknown)"
  echo "date: $(date -u +%FT%TZ)"
  echo "server: $SERVER"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
  echo "versions: $(nginx -v 2>&1); $(openssl version); $(wrk -v 2>&1 | head -1)"
} >"$OUT/machine.txt"

for ((round = 1; round <= ROUNDS; round++)); do
  for name in ours nginx; do
    port=$(free_port)
    start_server "$name" "$port"
    for case in 1k 1m handshake; do
      run_case "$round" "$name" "$port" "$case"
    done
    stop_server
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/machine.txt"

# Medians over the rounds.
python3 - "$OUT/results.tsv" >"$OUT/results.md" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
names = {"1k": "keep-alive 1 KiB", "1m": "keep-alive 1 MiB", "handshake": "new handshake per request"}
print("| case | server | req/s (median) | server CPU µs/request (median) | its tree | rounds (req/s / µs) |")
print("|---|---|---:|---:|---:|---|")
for case in ["1k", "1m", "handshake"]:
    for server in ["ours", "nginx"]:
        sel = [r for r in rows if r["case"] == case and r["server"] == server]
        if not sel:
            continue
        rps = statistics.median(float(r["req_per_s"]) for r in sel)
        cpu = statistics.median(float(r["cpu_us_per_req"]) for r in sel)
        tree = statistics.median(float(r["tree_cpu_us_per_req"]) for r in sel)
        each = ", ".join(f'{float(r["req_per_s"]):.0f}/{float(r["cpu_us_per_req"]):.1f}' for r in sel)
        print(f"| {names[case]} | {server} | {rps:,.0f} | {cpu:,.1f} | {tree:,.1f} | {each} |")
PY
cat "$OUT/results.md"
