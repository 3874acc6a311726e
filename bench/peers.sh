#!/usr/bin/env bash
# peers.sh FIXTURE_DIR OUT_DIR [options]
#
# Copy of the team's shared harness (shared/bench/peers.sh), kept here so the
# repository benchmarks on its own. Additions to the shared version: --driver
# (a second server of ours from a template, shown as its own row),
# --own-comm (figures for one named process of the server's tree besides the
# tree's sums), --settle (a pause between a server's start and its first
# measurement), --exec-peer (run one peer in the foreground, for other tools)
# and --interleave (peers measured side by side per case, in rounds).
#
# Side-by-side load benchmark of local static file servers on loopback.
#
# For each peer in turn (and, by default, afresh for each case) it starts the
# server on a free 127.0.0.1 port serving FIXTURE_DIR (made by make-fixture.sh),
# with one worker/process where the server has such a setting,
# "Cache-Control: no-store" where the server allows it, server-side file caches
# off, access logging off and directory listing on; checks the case once with
# curl (status and headers kept in probes/); then runs wrk (keep-alive):
# a warm-up (default 1 s, discarded) and a measured run (default 5 s) with a
# fixed connection count (default 32, wrk -t1). The server is pinned to CPU 1
# and wrk to CPU 0 (taskset), so the numbers are per server core. One extra
# unpinned run of the index.html case is made per peer. While wrk runs, the
# server is measured from /proc: the summed VmHWM of its process tree (reset
# through /proc/PID/clear_refs before the warm-up; the summed VmRSS is also
# sampled every 0.2 s), its CPU time per request, how busy each CPU was, and
# how much CPU other processes on the machine used meanwhile (background load,
# which makes a run worthless when it is high). Every wrk and curl call is
# bounded in time; all traffic goes to 127.0.0.1 only.
#
# Peers (default order): ours (only with --ours), nginx, lighttpd, caddy,
# http-server (npm), serve (npm), python (python3 -m http.server), limit.
# "limit" is nginx at its fastest, the ceiling of this machine (client
# included) for the same request shapes: index.html, the deep home page and an
# empty 404 answered from memory by "return"; a pre-rendered 1,000-entry
# listing page and the other files through open_file_cache + sendfile.
#
# Cases: index  GET /index.html      (1 KiB)
#        app    GET /app.js          (64 KiB)
#        image  GET /photo.jpg       (1 MiB)
#        listing GET /many/          (1,000-entry generated listing)
#        missing GET /missing        (404)
#        deep   GET /deep/a/b/c/     (folder home page four levels down; extra)
#        big    GET /big.bin         (8 MiB; extra)
#        wasmbr GET /game.wasm.br with "Accept-Encoding: gzip, deflate, br"
#               (a precompressed file sent in its coding; extra; the fixture
#               must hold it: bench/precompressed.sh makes it); nginx and limit
#               send it with add_header content-encoding br
#        wasmdec GET /game.wasm.br without accept-encoding (the same file,
#               which ours decodes on the fly; extra; the peers send it coded)
#
# Output in OUT_DIR: results.tsv (one row per run), results.md (tables per
# case), versions.txt, commands.txt (every server and wrk command as run),
# configs/ (generated server configs), probes/ (curl headers of every case),
# logs/ (server output, raw wrk output). Nothing outside OUT_DIR is written,
# except what apt-get installs when a Debian peer is missing (on a machine
# without a policy-rc.d that forbids it, installing nginx or lighttpd also
# starts their system service on port 80; the harness does not use it).
#
# Options:
#   --ours 'TEMPLATE'  also benchmark our server, started from TEMPLATE (below)
#   --ours-name NAME   label for it in the tables (default: ours)
#   --driver 'TEMPLATE' one more server of ours, started like --ours; peer name
#                      "driver" (label: --driver-name, default driver)
#   --own-comm NAME    also measure the one process of each server's tree whose
#                      /proc/PID/comm is NAME on its own: its RSS just before the
#                      warm-up, its VmHWM after the run (reset before the warm-up)
#                      and its CPU per request; for a server whose tree also
#                      holds helper processes (a window's page processes)
#   --exec-peer NAME:PORT  only start peer NAME on PORT with the configuration
#                      used here (written under OUT_DIR/configs/NAME-exec) and
#                      become it (exec); no benchmark is run
#   --interleave       rounds instead of one peer after the other: each round
#                      measures every case on every peer (case by case, the
#                      peers of a case one after the other, each on a fresh
#                      start, one measured run), then the unpinned index.html
#                      run of every peer; --repeat N gives N rounds. Changing
#                      background load then hits all peers of a case alike.
#   --settle S         after a server answers, wait S seconds before measuring
#                      anything (start-up work such as loading a window's page
#                      would otherwise land in the first case; default 0)
#   --peers LIST       comma list of peers to run, in that order
#   --cases LIST       comma list of cases (default: index,app,image,listing,missing,deep,big)
#   --duration S       measured seconds per case (default 5)
#   --warmup S         warm-up seconds per case (default 1)
#   --conns N          wrk connections (default 32)
#   --threads N        wrk threads (default 1)
#   --server-cpu N     CPU for the server (default 1); --client-cpu N for wrk (default 0)
#   --noise N          extra runs of index.html on nginx, each with a fresh start,
#                      to measure run-to-run spread (default 3; 0 = none)
#   --repeat N         measured runs per case on the same server (default 1); the
#                      tables then show the median run and the min-max of req/s
#   --one-start        start each server once for all its cases (default: a fresh
#                      start per case, so that a case's memory figures do not
#                      carry what earlier cases left in the heap)
#   --wait-quiet S     before each server start, wait up to S seconds for a second
#                      in which other processes use under 10% of a core (default 0)
#   --max-bg PCT       a run during which other processes used more than PCT% of
#                      a core is kept in results.tsv as "kept=no" and made again,
#                      at most twice (default 25)
#   --no-unpinned      skip the unpinned index.html run
#   --tools DIR        where the npm peers are installed (default OUT_DIR/tools)
#   --no-install       do not install missing peers; skip them instead
#   --report OUT_DIR   only re-render OUT_DIR/results.md from OUT_DIR/results.tsv
#
# Plugging in our server later (--ours):
#   ./peers.sh FIX OUT --ours './build/our-server --root {root} --port {port}' \
#              --peers ours,nginx,limit
#   Before running, {root} is replaced by the fixture folder (absolute path),
#   {port} by a free loopback port that the harness picked, and {out} by a
#   scratch folder for this server inside OUT_DIR (for a config file, a HOME,
#   logs). The result runs as `bash -c TEMPLATE`, pinned like the peers, in
#   its own process group. The harness then waits up to 30 s for the first
#   http://127.0.0.1:PORT/ (or localhost:PORT) URL printed on stdout or stderr,
#   e.g. a "[serve] NAME → http://127.0.0.1:PORT/" line, and benchmarks that
#   address; when the template used {port}, an answer on that port also counts.
#   A wrapper script works too (writing a config entry for {root}, starting a
#   virtual display, ...); use `exec` for its last command, because peak RSS
#   is summed over the whole process tree that the command leaves running.
#   At the end the process group is sent SIGTERM (SIGKILL after 5 s).
set -uo pipefail

die() { echo "peers.sh: $*" >&2; exit 2; }
log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

# ---------------------------------------------------------------- arguments
OURS_TEMPLATE=""
OURS_NAME="ours"
DRIVER_TEMPLATE=""
DRIVER_NAME="driver"
OWN_COMM=""
SETTLE=0
EXEC_PEER=""
INTERLEAVE=0
PEERS=""
CASES="index,app,image,listing,missing,deep,big"
DURATION=5
WARMUP=1
CONNS=32
THREADS=1
SERVER_CPU=1
CLIENT_CPU=0
NOISE=3
REPEAT=1
FRESH=1
WAIT_QUIET=0
MAX_BG=25
MAX_RETRY=2
UNPINNED=1
TOOLS=""
INSTALL=1
REPORT_ONLY=""
POS=()
while (($#)); do
  case $1 in
    --ours) OURS_TEMPLATE=${2:?}; shift 2 ;;
    --ours-name) OURS_NAME=${2:?}; shift 2 ;;
    --driver) DRIVER_TEMPLATE=${2:?}; shift 2 ;;
    --driver-name) DRIVER_NAME=${2:?}; shift 2 ;;
    --own-comm) OWN_COMM=${2:?}; shift 2 ;;
    --settle) SETTLE=${2:?}; shift 2 ;;
    --exec-peer) EXEC_PEER=${2:?}; shift 2 ;;
    --interleave) INTERLEAVE=1; shift ;;
    --peers) PEERS=${2:?}; shift 2 ;;
    --cases) CASES=${2:?}; shift 2 ;;
    --duration) DURATION=${2:?}; shift 2 ;;
    --warmup) WARMUP=${2:?}; shift 2 ;;
    --conns) CONNS=${2:?}; shift 2 ;;
    --threads) THREADS=${2:?}; shift 2 ;;
    --server-cpu) SERVER_CPU=${2:?}; shift 2 ;;
    --client-cpu) CLIENT_CPU=${2:?}; shift 2 ;;
    --noise) NOISE=${2:?}; shift 2 ;;
    --repeat) REPEAT=${2:?}; shift 2 ;;
    --one-start) FRESH=0; shift ;;
    --wait-quiet) WAIT_QUIET=${2:?}; shift 2 ;;
    --max-bg) MAX_BG=${2:?}; shift 2 ;;
    --no-unpinned) UNPINNED=0; shift ;;
    --tools) TOOLS=${2:?}; shift 2 ;;
    --no-install) INSTALL=0; shift ;;
    --report) REPORT_ONLY=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -uo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --*) die "unknown option $1" ;;
    *) POS+=("$1"); shift ;;
  esac
done

# ------------------------------------------------------------------ report
render_report() {   # OUT_DIR -> OUT_DIR/results.md
  python3 - "$1" <<'PY'
import csv, os, statistics, sys
out = sys.argv[1]
rows = [r for r in csv.DictReader(open(os.path.join(out, "results.tsv")), delimiter="\t")
        if r.get("kept") != "no"]

def num(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None

def f(x, fmt="{:.2f}"):
    v = num(x)
    return "-" if v is None else fmt.format(v)

def mib(kb):
    v = num(kb)
    return "-" if v is None else "{:.1f}".format(v / 1024)

def errs(r):
    parts = []
    for k, lab in (("err_connect", "conn"), ("err_read", "read"), ("err_write", "write"), ("err_timeout", "timeout")):
        if r.get(k) not in (None, "", "0", "-"):
            parts.append(f"{lab} {r[k]}")
    n = r.get("non2xx3xx", "0")
    if r["case"] != "missing" and n not in ("", "0", "-"):
        parts.append(f"non-2xx/3xx {n}")
    return ", ".join(parts) or "0"

# Group the runs of one (peer, case, mode); show the median run by req/s.
groups = {}
for r in rows:
    groups.setdefault((r["peer"], r["case"], r["mode"]), []).append(r)
def median_run(rs):
    ok = sorted((r for r in rs if num(r["rps"]) is not None), key=lambda r: num(r["rps"]))
    return ok[(len(ok) - 1) // 2] if ok else rs[0]
multi = any(len(v) > 1 for (p, c, m), v in groups.items() if not m.startswith("noise"))

cases = []
for r in rows:
    if r["case"] not in cases:
        cases.append(r["case"])
paths = {r["case"]: r["path"] for r in rows}
lines = ["# Results", "",
         "req/s, MB/s and latencies are from wrk's measured run" + (" (the median of the runs; req/s range = min-max)" if multi else "") + ";",
         "peak RSS is the summed VmHWM of the server's process tree (reset before the warm-up), idle RSS the",
         "summed VmRSS after start-up; server CPU is utime+stime of the process tree per request; CPU1/CPU0",
         "busy is the share of each CPU that was busy during the run (pinned runs: CPU1 = server, CPU0 = wrk);",
         "other CPU is process CPU time that was neither the server's nor wrk's (background load), in % of one core.",
         "own: the one process named by --own-comm alone (peak = its VmHWM, growth = peak minus its RSS just",
         "before the warm-up, CPU = its own utime+stime per request).", ""]
own = any(num(r.get("own_hwm_kb")) is not None for r in rows)
cols = ["peer", "run", "status", "body B", "cache-control", "req/s"] + (["req/s range"] if multi else []) + [
        "MB/s", "mean ms", "p50 ms", "p99 ms", "peak RSS MiB", "idle RSS MiB", "server CPU us/req"] + (
        ["own peak RSS MiB", "own RSS growth MiB", "own CPU us/req"] if own else []) + [
        "CPU1/CPU0 busy %", "other CPU %", "errors"]
def own_cols(rs, r):
    if not own:
        return []
    pk = [(num(x.get("own_hwm_kb")), num(x.get("own_before_kb"))) for x in rs]
    pk = [(h, b) for h, b in pk if h is not None and b is not None]
    if not pk:
        return ["-", "-", "-"]
    return [mib(max(h for h, _ in pk)), mib(max(h - b for h, b in pk)),
            f(r.get("own_cpu_us_per_req"), "{:.1f}")]
hdr = "| " + " | ".join(cols) + " |"
sep = "|" + "---|" * len(cols)
order = {"pinned": 0, "unpinned": 1}
for c in cases:
    lines += [f"## {c}: GET {paths[c]}", "", hdr, sep]
    keys = [k for k in groups if k[1] == c and k[2] in order]
    keys.sort(key=lambda k: (order[k[2]], k[0] == "limit"))
    for k in keys:
        rs = groups[k]
        r = median_run(rs)
        v = [num(x["rps"]) for x in rs if num(x["rps"]) is not None]
        rng = [f"{min(v):.0f}-{max(v):.0f}" if len(v) > 1 else "-"] if multi else []
        lines.append("| " + " | ".join([
            r["peer"], r["mode"], r["status"], r["body_bytes"], r["cache_control"] or "(none)",
            f(r["rps"], "{:.0f}")] + rng + [f(r["mb_s"], "{:.1f}"), f(r["lat_mean_ms"], "{:.3f}"),
            f(r["lat_p50_ms"], "{:.3f}"), f(r["lat_p99_ms"], "{:.3f}"),
            mib(max((num(x["hwm_kb"]) or 0) for x in rs)), mib(r["idle_rss_kb"]),
            f(r.get("srv_cpu_us_per_req"), "{:.1f}")] + own_cols(rs, r) + [
            f"{r.get('server_cpu_busy_pct', '-')}/{r.get('client_cpu_busy_pct', '-')}",
            r.get("other_cpu_pct") or "-", errs(r),
        ]) + " |")
    lines.append("")
noise = [r for r in rows if r["mode"].startswith("noise")]
if noise:
    lines += ["## Run-to-run noise", ""]
    ng = {}
    for r in noise:
        ng.setdefault((r["peer"], r["case"]), []).append(r)
    for (peer, case), rs in ng.items():
        v = [num(r["rps"]) for r in rs if num(r["rps"]) is not None]
        if not v:
            continue
        p99 = [num(r["lat_p99_ms"]) for r in rs if num(r["lat_p99_ms"]) is not None]
        us = [num(r["srv_cpu_us_per_req"]) for r in rs if num(r.get("srv_cpu_us_per_req")) is not None]
        med = statistics.median(v)
        lines.append(f"{peer} {case}, {len(v)} runs, each with a fresh server start: req/s "
                     + ", ".join(f"{x:.0f}" for x in v)
                     + f"; median {med:.0f}, min {min(v):.0f}, max {max(v):.0f}, "
                     + f"spread (max-min)/median {100 * (max(v) - min(v)) / med:.1f}%; p99 ms "
                     + ", ".join(f"{x:.3f}" for x in p99)
                     + ("; server CPU us/req " + ", ".join(f"{x:.1f}" for x in us) if us else "")
                     + "; other CPU % " + ", ".join(r.get("other_cpu_pct") or "-" for r in rs) + ".")
        lines.append("")
open(os.path.join(out, "results.md"), "w").write("\n".join(lines) + "\n")
print(os.path.join(out, "results.md"))
PY
}

if [[ -n $REPORT_ONLY ]]; then
  render_report "$REPORT_ONLY"
  exit $?
fi

((${#POS[@]} == 2)) || die "usage: $0 FIXTURE_DIR OUT_DIR [options]   (--help for more)"
FIXTURE=$(cd "${POS[0]}" 2>/dev/null && pwd) || die "no such fixture folder: ${POS[0]}"
[[ -f $FIXTURE/index.html && -f $FIXTURE/app.js && -d $FIXTURE/many ]] ||
  die "$FIXTURE does not look like a fixture (run make-fixture.sh first)"
mkdir -p "${POS[1]}" || die "cannot create ${POS[1]}"
OUT=$(cd "${POS[1]}" && pwd)
[[ -n $TOOLS ]] || TOOLS=$OUT/tools
mkdir -p "$OUT"/{configs,probes,logs} "$TOOLS"

if [[ -z $PEERS ]]; then
  PEERS="nginx,lighttpd,caddy,http-server,serve,python,limit"
  [[ -n $OURS_TEMPLATE ]] && PEERS="ours,$PEERS"
fi
IFS=, read -r -a PEER_LIST <<< "$PEERS"
IFS=, read -r -a CASE_LIST <<< "$CASES"

declare -A CASE_PATH=(
  [index]=/index.html [app]=/app.js [image]=/photo.jpg [listing]=/many/
  [missing]=/missing [deep]=/deep/a/b/c/ [big]=/big.bin
  [wasmbr]=/game.wasm.br [wasmdec]=/game.wasm.br
)
# Request fields a case sends (wrk -H, curl -H).
declare -A CASE_HEADER=([wasmbr]="Accept-Encoding: gzip, deflate, br")
for c in "${CASE_LIST[@]}"; do [[ -n ${CASE_PATH[$c]:-} ]] || die "unknown case $c"; done

PYTHON=${PYTHON:-}
if [[ -z $PYTHON ]]; then
  if [[ -x /usr/bin/python3 ]]; then PYTHON=/usr/bin/python3; else PYTHON=$(command -v python3); fi
fi

# ---------------------------------------------------------------- installing
have() { command -v "$1" >/dev/null 2>&1; }
NPM_BIN=$TOOLS/npm/node_modules/.bin

install_missing() {
  local want=() need_nginx=0
  for p in "${PEER_LIST[@]}"; do
    case $p in
      nginx|limit) need_nginx=1 ;;
      lighttpd) have lighttpd || want+=(lighttpd) ;;
      caddy) have caddy || want+=(caddy) ;;
    esac
  done
  have wrk || want+=(wrk)
  have curl || want+=(curl)
  have taskset || want+=(util-linux)
  if ((need_nginx)) && ! have nginx; then want+=(nginx-light); fi
  if ((${#want[@]})); then
    if ((INSTALL)); then
      log "apt-get install ${want[*]}"
      export DEBIAN_FRONTEND=noninteractive
      apt-get install -y --no-install-recommends "${want[@]}" >"$OUT/logs/apt.log" 2>&1 ||
        { apt-get update >>"$OUT/logs/apt.log" 2>&1 &&
          apt-get install -y --no-install-recommends "${want[@]}" >>"$OUT/logs/apt.log" 2>&1; } ||
        { [[ " ${want[*]} " == *" nginx-light "* ]] &&
          apt-get install -y --no-install-recommends nginx >>"$OUT/logs/apt.log" 2>&1; } ||
        log "apt-get failed, see $OUT/logs/apt.log"
    else
      log "missing (not installing): ${want[*]}"
    fi
  fi
  local npm_want=()
  for p in "${PEER_LIST[@]}"; do
    case $p in
      http-server) [[ -x $NPM_BIN/http-server ]] || npm_want+=(http-server@14) ;;
      serve) [[ -x $NPM_BIN/serve ]] || npm_want+=(serve@14) ;;
    esac
  done
  if ((${#npm_want[@]})); then
    if ((INSTALL)) && have npm; then
      log "npm install ${npm_want[*]} into $TOOLS/npm"
      mkdir -p "$TOOLS/npm"
      (cd "$TOOLS/npm" && npm install --no-audit --no-fund --prefix . "${npm_want[@]}") \
        >"$OUT/logs/npm.log" 2>&1 || log "npm install failed, see $OUT/logs/npm.log"
    else
      log "missing (not installing): ${npm_want[*]}"
    fi
  fi
  have wrk || die "wrk is required"
  have curl || die "curl is required"
}

# ------------------------------------------------------------------ helpers
free_port() {
  "$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Process tree of a PID: sets TREE_PIDS (no forks, so sampling stays cheap).
tree_collect() {
  TREE_PIDS=()
  local queue=("$1") p f kids
  while ((${#queue[@]})); do
    p=${queue[0]}; queue=("${queue[@]:1}")
    [[ -d /proc/$p ]] || continue
    TREE_PIDS+=("$p")
    for f in /proc/"$p"/task/*/children; do
      [[ -r $f ]] || continue
      kids=()
      read -r -a kids 2>/dev/null < "$f" || true   # (no trailing newline: read returns 1)
      queue+=("${kids[@]}")
    done
  done
}
# Sum of a /proc/PID/status field (kB) over TREE_PIDS: sets SUM_KB.
tree_sum() {
  SUM_KB=0
  local p k v rest
  for p in "${TREE_PIDS[@]}"; do
    while read -r k v rest; do
      if [[ $k == "$1:" ]]; then SUM_KB=$((SUM_KB + v)); break; fi
    done 2>/dev/null < "/proc/$p/status" || true
  done
}
tree_reset_hwm() {
  tree_collect "$1"
  local p
  for p in "${TREE_PIDS[@]}"; do echo 5 > "/proc/$p/clear_refs" 2>/dev/null || true; done
}
rss_now() { tree_collect "$1"; tree_sum VmRSS; echo "$SUM_KB"; }
hwm_now() { tree_collect "$1"; tree_sum VmHWM; echo "$SUM_KB"; }
# CPU time (utime+stime, clock ticks) of the process tree, all threads: sets TICKS.
tree_ticks() {
  tree_collect "$1"
  TICKS=0
  local p line f
  for p in "${TREE_PIDS[@]}"; do
    read -r line 2>/dev/null < "/proc/$p/stat" || continue
    line=${line##*) }
    read -r -a f <<< "$line"
    TICKS=$((TICKS + f[11] + f[12]))
  done
}
# The process of ROOT's tree whose comm is OWN_COMM: sets OWN_PID (empty when none).
own_find() {
  OWN_PID=""
  [[ -n $OWN_COMM ]] || return 0
  tree_collect "$1"
  local p c
  for p in "${TREE_PIDS[@]}"; do
    read -r c 2>/dev/null < "/proc/$p/comm" || continue
    if [[ $c == "$OWN_COMM" ]]; then OWN_PID=$p; return 0; fi
  done
}
# A /proc/OWN_PID/status field in kB ("-" without OWN_PID).
own_field() {
  local k v rest
  [[ -n $OWN_PID ]] || { echo -; return; }
  while read -r k v rest; do
    [[ $k == "$1:" ]] && { echo "$v"; return; }
  done 2>/dev/null < "/proc/$OWN_PID/status"
  echo -
}
# utime+stime ticks of OWN_PID, all threads ("-" without OWN_PID).
own_ticks() {
  local line f
  [[ -n $OWN_PID ]] && read -r line 2>/dev/null < "/proc/$OWN_PID/stat" || { echo -; return; }
  line=${line##*) }
  read -r -a f <<< "$line"
  echo $((f[11] + f[12]))
}

# Per-CPU busy and total ticks from /proc/stat: sets CPU_BUSY[n], CPU_TOTAL[n].
declare -a CPU_BUSY CPU_TOTAL
# CPU_PROC: user+nice+system ticks of all CPUs (work done by processes, no irq).
cpu_snap() {
  local name u n s i w q sq st rest
  while read -r name u n s i w q sq st rest; do
    if [[ $name == cpu ]]; then CPU_PROC=$((u + n + s)); continue; fi
    [[ $name == cpu[0-9]* ]] || continue
    CPU_TOTAL[${name#cpu}]=$((u + n + s + i + w + q + sq + st))
    CPU_BUSY[${name#cpu}]=$((u + n + s + q + sq + st))
  done < /proc/stat
}
CLK_TCK=$(getconf CLK_TCK 2>/dev/null || echo 100)

# Process CPU on the machine over one second while nothing of ours runs, in %
# of one core: sets BG_PCT.
measure_bg() {
  local p0
  cpu_snap; p0=$CPU_PROC
  sleep 1
  cpu_snap
  BG_PCT=$(( (CPU_PROC - p0) * 100 / CLK_TCK ))
}
wait_quiet() {
  ((WAIT_QUIET > 0)) || return 0
  local start=$SECONDS
  while :; do
    measure_bg
    ((BG_PCT < 10)) && return 0
    if ((SECONDS - start >= WAIT_QUIET)); then
      log "background load still ${BG_PCT}% of a core after ${WAIT_QUIET}s; going on"
      return 0
    fi
  done
}

# Background sampler: peak of summed VmRSS, every 0.2 s, until the stop file
# appears, the server is gone or LIMIT seconds have passed. Pinned to the
# client CPU.
sampler() {   # ROOT_PID OUTFILE LIMIT_S
  local root=$1 out=$2 limit=$3 peak=0 start=$SECONDS
  taskset -pc "$CLIENT_CPU" "$BASHPID" >/dev/null 2>&1 || true
  while ((SECONDS - start < limit)) && [[ ! -e $out.stop ]] && kill -0 "$root" 2>/dev/null; do
    tree_collect "$root"; tree_sum VmRSS
    if ((SUM_KB > peak)); then peak=$SUM_KB; echo "$peak" > "$out"; fi
    sleep 0.2
  done
  echo "$peak" > "$out"
}

wait_http() {   # URL TIMEOUT_S PID -> 0 when the server answers anything
  local url=$1 limit=$2 pid=$3 start=$SECONDS
  while ((SECONDS - start < limit)); do
    kill -0 "$pid" 2>/dev/null || return 1
    curl -s -o /dev/null --max-time 2 "$url" && return 0
    sleep 0.2
  done
  return 1
}

SRV_PID=""
stop_server() {
  [[ -n $SRV_PID ]] || return 0
  local pid=$SRV_PID i
  SRV_PID=""
  # Each server runs in its own process group, whose id is the PID we started.
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && { kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null; }
  wait "$pid" 2>/dev/null || true
  # A group member that outlived its leader (e.g. an nginx worker): end it too.
  kill -0 -- "-$pid" 2>/dev/null && { sleep 0.5; kill -KILL -- "-$pid" 2>/dev/null; }
  return 0
}
SAMPLER_PID=""
trap '[[ -n $SAMPLER_PID ]] && kill "$SAMPLER_PID" 2>/dev/null; stop_server; exit 130' INT TERM
trap 'stop_server' EXIT

cmdlog() { printf '%s\n' "$*" >> "$OUT/commands.txt"; }
quote() { local out="" a; for a; do out+=" $(printf '%q' "$a")"; done; echo "${out# }"; }

# --------------------------------------------------------- peer definitions
# peer_prepare NAME PORT DIR sets SRV_CMD (array), SRV_ENV (array) and
# SRV_URL (empty for ours: read from its output).
CURRENT_USER=$(id -un); CURRENT_GROUP=$(id -gn)

nginx_common_http() {   # DIR
  local d=$1
  cat <<EOF
worker_processes 1;
daemon off;
$( [[ $(id -u) -eq 0 ]] && echo "user $CURRENT_USER $CURRENT_GROUP;" )
pid $d/nginx.pid;
error_log $d/error.log warn;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    server_tokens off;
    sendfile on;          # Debian's default nginx.conf
    tcp_nopush on;        # Debian's default nginx.conf
    client_body_temp_path $d/tmp/body;
    proxy_temp_path $d/tmp/proxy;
    fastcgi_temp_path $d/tmp/fastcgi;
    uwsgi_temp_path $d/tmp/uwsgi;
    scgi_temp_path $d/tmp/scgi;
EOF
}

# A file's text as the inside of a single-quoted nginx string (backslash, quote
# and '$' escaped; nginx reads at most about 4 KiB per token): sets NGX_STR.
nginx_string() {
  local body
  body=$("$PYTHON" -c '
import sys
s = open(sys.argv[1], encoding="utf-8").read()
s = s.replace("\\", "\\\\").replace("\x27", "\\\x27").replace("$", "${dollar}")
print(s + "x", end="")' "$1")
  NGX_STR=${body%x}   # keeps the trailing newline that $(...) would drop
}

peer_prepare() {
  local name=$1 port=$2 d=$3
  SRV_ENV=(); SRV_URL="http://127.0.0.1:$port"
  mkdir -p "$d"
  case $name in
    nginx)
      mkdir -p "$d/tmp"
      { nginx_common_http "$d"
        cat <<EOF
    open_file_cache off;
    server {
        listen 127.0.0.1:$port;
        root $FIXTURE;
        index index.html;
        autoindex on;
        add_header Cache-Control no-store;
        # A precompressed wasm, as a user would set it up by hand.
        location ~ \.wasm\.br\$ {
            types { } default_type application/wasm;
            add_header Content-Encoding br;
            add_header Vary Accept-Encoding;
            add_header Cache-Control no-store;
        }
    }
}
EOF
      } > "$d/nginx.conf"
      SRV_CMD=(nginx -p "$d/" -c "$d/nginx.conf" -e "$d/error.log") ;;
    limit)
      mkdir -p "$d/tmp" "$d/www"
      # Pre-rendered listing of many/ (plain links, like a minimal generated listing).
      { printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>/many/</title></head><body><h2>/many/</h2><ul>'
        local f n
        for f in "$FIXTURE"/many/*; do n=${f##*/}; printf '<li><a href="/many/%s">%s</a></li>' "$n" "$n"; done
        printf '</ul></body></html>'
      } > "$d/www/many-listing.html"
      local idx_body deep_body
      nginx_string "$FIXTURE/index.html"; idx_body=$NGX_STR
      nginx_string "$FIXTURE/deep/a/b/c/index.html"; deep_body=$NGX_STR
      { nginx_common_http "$d"
        cat <<EOF
    geo \$dollar { default "\$"; }
    map "" \$empty { default ""; }
    open_file_cache max=10000 inactive=60s;
    open_file_cache_valid 60s;
    open_file_cache_errors on;
    server {
        listen 127.0.0.1:$port;
        root $FIXTURE;
        location = /index.html {
            default_type text/html;
            add_header Cache-Control no-store;
            return 200 '$idx_body';
        }
        location = /deep/a/b/c/ {
            default_type text/html;
            add_header Cache-Control no-store;
            return 200 '$deep_body';
        }
        location = /missing {
            return 404 \$empty;      # a literal "" would give the default error page
        }
        location = /many/ {
            root $d/www;
            default_type text/html;
            add_header Cache-Control no-store;
            try_files /many-listing.html =404;
        }
        location ~ \.wasm\.br\$ {
            types { } default_type application/wasm;
            add_header Content-Encoding br;
            add_header Vary Accept-Encoding;
            add_header Cache-Control no-store;
        }
        location / {
            index index.html;
            add_header Cache-Control no-store;
        }
    }
}
EOF
      } > "$d/nginx.conf"
      SRV_CMD=(nginx -p "$d/" -c "$d/nginx.conf" -e "$d/error.log") ;;
    lighttpd)
      { cat <<EOF
server.document-root = "$FIXTURE"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$d/error.log"
server.max-worker = 0
server.stat-cache-engine = "disable"
# With lighttpd's default limits, more than max-connections/16 listings in
# progress get "503 Retry-After: 2"; raise them so the listing case is measured.
server.max-connections = 4096
server.max-fds = 16384
server.modules = ( "mod_indexfile", "mod_setenv", "mod_dirlisting", "mod_staticfile" )
index-file.names = ( "index.html" )
dir-listing.activate = "enable"
setenv.add-response-header = ( "Cache-Control" => "no-store" )
EOF
        if [[ -x /usr/share/lighttpd/create-mime.conf.pl ]]; then
          echo 'include_shell "/usr/share/lighttpd/create-mime.conf.pl"'
        fi
      } > "$d/lighttpd.conf"
      SRV_CMD=(lighttpd -D -f "$d/lighttpd.conf") ;;
    caddy)
      cat > "$d/Caddyfile" <<EOF
{
	admin off
	auto_https off
}
http://127.0.0.1:$port {
	root * $FIXTURE
	header Cache-Control no-store
	file_server browse
}
EOF
      mkdir -p "$d/xdg-data" "$d/xdg-config"
      # GOMAXPROCS=1: Go's one-worker setting (pinned runs get 1 from the affinity anyway).
      SRV_ENV=(GOMAXPROCS=1 XDG_DATA_HOME="$d/xdg-data" XDG_CONFIG_HOME="$d/xdg-config" HOME="$d")
      SRV_CMD=(caddy run --adapter caddyfile --config "$d/Caddyfile") ;;
    http-server)
      # -c-1: its "no caching" setting; -s: no request log; listing is on by default.
      SRV_CMD=("$NPM_BIN/http-server" "$FIXTURE" -a 127.0.0.1 -p "$port" -c-1 -s) ;;
    serve)
      # cleanUrls only for folder-like paths: /index.html is then served (not
      # redirected to /) and a folder still gets its index.html.
      cat > "$d/serve.json" <<'EOF'
{
  "cleanUrls": ["/", "/**/!(*.html)"],
  "directoryListing": true,
  "headers": [
    { "source": "**", "headers": [ { "key": "Cache-Control", "value": "no-store" } ] }
  ]
}
EOF
      SRV_CMD=("$NPM_BIN/serve" -l "tcp://127.0.0.1:$port" -n -L -u --no-port-switching -c "$d/serve.json" "$FIXTURE") ;;
    python)
      # Stock module: HTTP/1.0 (a new connection per request), logs every
      # request to stderr (sent to a file), no way to add Cache-Control.
      SRV_CMD=("$PYTHON" -m http.server "$port" --bind 127.0.0.1 --directory "$FIXTURE") ;;
    ours|driver)
      local t=$OURS_TEMPLATE
      [[ $name == driver ]] && t=$DRIVER_TEMPLATE
      [[ -n $t ]] || return 1
      t=${t//\{root\}/$(printf '%q' "$FIXTURE")}
      t=${t//\{out\}/$(printf '%q' "$d")}
      if [[ $t == *"{port}"* ]]; then t=${t//\{port\}/$port}; OURS_PORT=$port; else OURS_PORT=""; fi
      SRV_CMD=(bash -c "$t")
      SRV_URL="" ;;
    *) return 1 ;;
  esac
  return 0
}

peer_available() {
  case $1 in
    nginx|limit) have nginx ;;
    lighttpd) have lighttpd ;;
    caddy) have caddy ;;
    http-server) [[ -x $NPM_BIN/http-server ]] && have node ;;
    serve) [[ -x $NPM_BIN/serve ]] && have node ;;
    python) [[ -n $PYTHON ]] ;;
    ours) [[ -n $OURS_TEMPLATE ]] ;;
    driver) [[ -n $DRIVER_TEMPLATE ]] ;;
    *) return 1 ;;
  esac
}

# start_server LABEL NAME MODE(pinned|unpinned) -> SRV_PID, BASE_URL, IDLE_KB
start_server() {
  local label=$1 name=$2 mode=$3 port d logf
  wait_quiet
  port=$(free_port)
  d=$OUT/configs/$label
  rm -rf "$d"; mkdir -p "$d"
  peer_prepare "$name" "$port" "$d" || { log "$name: cannot prepare"; return 1; }
  logf=$OUT/logs/$label.server.log
  local pin=()
  [[ $mode == pinned ]] && pin=(taskset -c "$SERVER_CPU")
  cmdlog "# $label ($mode)"
  if ((${#SRV_ENV[@]})); then
    cmdlog "$(quote env "${SRV_ENV[@]}" setsid "${pin[@]}" "${SRV_CMD[@]}")"
  else
    cmdlog "$(quote setsid "${pin[@]}" "${SRV_CMD[@]}")"
  fi
  # setsid: own process group (its id is this PID), so it can be ended as a whole.
  if ((${#SRV_ENV[@]})); then
    env "${SRV_ENV[@]}" setsid "${pin[@]}" "${SRV_CMD[@]}" </dev/null >"$logf" 2>&1 &
  else
    setsid "${pin[@]}" "${SRV_CMD[@]}" </dev/null >"$logf" 2>&1 &
  fi
  SRV_PID=$!
  if [[ -z $SRV_URL ]]; then   # ours: read the URL it prints
    local start=$SECONDS url=""
    while ((SECONDS - start < 30)); do
      url=$(grep -aoE 'http://(127\.0\.0\.1|localhost):[0-9]+' "$logf" 2>/dev/null | head -n1)
      [[ -n $url ]] && break
      kill -0 "$SRV_PID" 2>/dev/null || break
      if [[ -n ${OURS_PORT:-} ]] && curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$OURS_PORT/"; then
        url="http://127.0.0.1:$OURS_PORT"; break
      fi
      sleep 0.2
    done
    [[ -n $url ]] || { log "$label: printed no URL within 30 s (see $logf)"; stop_server; return 1; }
    SRV_URL=${url/localhost/127.0.0.1}
  fi
  BASE_URL=$SRV_URL
  if ! wait_http "$BASE_URL/" 30 "$SRV_PID"; then
    log "$label: no answer at $BASE_URL (see $logf)"
    stop_server; return 1
  fi
  cmdlog "#   -> $BASE_URL (pid $SRV_PID, $(cat "/proc/$SRV_PID/comm" 2>/dev/null))"
  sleep 0.5
  [[ $SETTLE == 0 ]] || sleep "$SETTLE"
  IDLE_KB=$(rss_now "$SRV_PID")
  return 0
}

# ------------------------------------------------------------ measurements
LUA=$OUT/configs/wrk-report.lua
cat > "$LUA" <<'EOF'
-- Prints one exact, machine-readable summary line (latencies in microseconds).
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("WRKRESULT\t%d\t%d\t%d\t%.1f\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n",
    summary.requests, summary.duration, summary.bytes, latency.mean,
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    e.connect, e.read, e.write, e.timeout, e.status))
end
EOF

printf 'peer\tcase\tmode\trep\tpath\tstatus\tbody_bytes\tcontent_type\tcache_control\trequests\tduration_s\trps\tmb_s\tlat_mean_ms\tlat_p50_ms\tlat_p90_ms\tlat_p99_ms\tlat_max_ms\terr_connect\terr_read\terr_write\terr_timeout\tnon2xx3xx\trss_peak_kb\thwm_kb\tidle_rss_kb\tsrv_cpu_s\tsrv_cpu_us_per_req\tclient_cpu_busy_pct\tserver_cpu_busy_pct\twrk_cpu_s\tother_cpu_pct\town_before_kb\town_hwm_kb\town_cpu_us_per_req\tkept\n' \
  > "$OUT/results.tsv.new"
[[ -s $OUT/results.tsv ]] && mv "$OUT/results.tsv" "$OUT/results.tsv.old"
mv "$OUT/results.tsv.new" "$OUT/results.tsv"
: > "$OUT/commands.txt"

probe() {   # LABEL CASE URL -> PROBE_STATUS PROBE_BYTES PROBE_CT PROBE_CC
  local label=$1 c=$2 url=$3 h=$OUT/probes/$1.$2.headers res
  local fields=()
  [[ -n ${CASE_HEADER[$c]:-} ]] && fields=(-H "${CASE_HEADER[$c]}")
  res=$(curl -s -o /dev/null -D "$h" --max-time 20 -w '%{http_code} %{size_download}' "${fields[@]}" "$url") || res="000 0"
  PROBE_STATUS=${res% *}; PROBE_BYTES=${res#* }
  PROBE_CT=$(grep -i '^content-type:' "$h" 2>/dev/null | head -n1 | cut -d: -f2- | tr -d '\r' | sed 's/^ *//')
  PROBE_CC=$(grep -i '^cache-control:' "$h" 2>/dev/null | head -n1 | cut -d: -f2- | tr -d '\r' | sed 's/^ *//')
}

run_case() {   # LABEL PEERNAME CASE MODE [REPEATS]
  local label=$1 peer=$2 c=$3 mode=$4 reps=${5:-$REPEAT} url pin=() res tag rep
  url=$BASE_URL${CASE_PATH[$c]}
  [[ $mode == unpinned ]] || pin=(taskset -c "$CLIENT_CPU")
  probe "$label" "$c" "$url"
  tag=$label.$c.$mode
  local wrk=(wrk -t"$THREADS" -c"$CONNS" --timeout 10s)
  [[ -n ${CASE_HEADER[$c]:-} ]] && wrk+=(-H "${CASE_HEADER[$c]}")
  # Memory: reset the high-water marks, sample during warm-up and runs.
  tree_reset_hwm "$SRV_PID"
  own_find "$SRV_PID"
  local own_before
  own_before=$(own_field VmRSS)
  local sf=$OUT/logs/$tag.rss
  rm -f "$sf" "$sf.stop"
  sampler "$SRV_PID" "$sf" $((WARMUP + reps * (MAX_RETRY + 1) * (DURATION + WAIT_QUIET + 5) + 20)) &
  local spid=$!
  SAMPLER_PID=$spid
  if ((WARMUP > 0)); then
    cmdlog "$(quote "${pin[@]}" "${wrk[@]}" -d"${WARMUP}s" "$url")   # warm-up, discarded"
    timeout -k 5 $((WARMUP + 30)) "${pin[@]}" "${wrk[@]}" -d"${WARMUP}s" "$url" > "$OUT/logs/$tag.warmup.txt" 2>&1
  fi
  local tries=0 prc
  for ((rep = 1; rep <= reps; rep++)); do
    local wf=$OUT/logs/$tag.$rep.wrk.txt
    cmdlog "$(quote "${pin[@]}" "${wrk[@]}" -d"${DURATION}s" --latency -s "$LUA" "$url")"
    local t0 b0 a0 b1 a1 p0 w0 w1 o0 o1
    tree_ticks "$SRV_PID"; t0=$TICKS
    o0=$(own_ticks)
    times > "$OUT/logs/.times"; { read -r _; read -r w0; } < "$OUT/logs/.times"   # reaped children's CPU
    cpu_snap; b0=${CPU_BUSY[$CLIENT_CPU]}:${CPU_TOTAL[$CLIENT_CPU]}; a0=${CPU_BUSY[$SERVER_CPU]}:${CPU_TOTAL[$SERVER_CPU]}; p0=$CPU_PROC
    timeout -k 5 $((DURATION + 30)) "${pin[@]}" "${wrk[@]}" -d"${DURATION}s" --latency -s "$LUA" "$url" \
      > "$wf" 2>&1
    cpu_snap; b1=${CPU_BUSY[$CLIENT_CPU]}:${CPU_TOTAL[$CLIENT_CPU]}; a1=${CPU_BUSY[$SERVER_CPU]}:${CPU_TOTAL[$SERVER_CPU]}
    times > "$OUT/logs/.times"; { read -r _; read -r w1; } < "$OUT/logs/.times"
    tree_ticks "$SRV_PID"
    o1=$(own_ticks)
    local cpuinfo="$((TICKS - t0)):$CLK_TCK:$b0:$b1:$a0:$a1:$((CPU_PROC - p0))"
    local owninfo="$own_before:$(own_field VmHWM):-"
    [[ $o0 != - && $o1 != - ]] && owninfo="$own_before:$(own_field VmHWM):$((o1 - o0))"
    local wrkcpu="$w0|$w1"
    local peak hwm
    peak=$(cat "$sf" 2>/dev/null || echo 0)
    hwm=$(hwm_now "$SRV_PID")
    res=$(grep '^WRKRESULT' "$wf" | tail -n1)
    if [[ -z $res ]]; then
      log "$label $c $mode: wrk gave no result (see $wf)"
      res="WRKRESULT	-	-	-	-	-	-	-	-	-	-	-	-	-"
    fi
    "$PYTHON" - "$peer" "$c" "$mode" "$rep" "${CASE_PATH[$c]}" "$PROBE_STATUS" "$PROBE_BYTES" "$PROBE_CT" "$PROBE_CC" \
        "$peak" "$hwm" "$IDLE_KB" "$res" "$cpuinfo" "$wrkcpu" "$MAX_BG" "$((tries < MAX_RETRY))" "$owninfo" \
        >> "$OUT/results.tsv" <<'PY'
import re, sys
(peer, case, mode, rep, path, st, nb, ct, cc, peak, hwm, idle, res, cpuinfo, wrkcpu,
 max_bg, can_retry, owninfo) = sys.argv[1:]
own_before, own_hwm, own_ticks = owninfo.split(":")
ticks, hz, cb0, ct0, cb1, ct1, sb0, st0, sb1, st1, proc_ticks = (int(x) for x in cpuinfo.split(":"))
srv_cpu_s = ticks / hz
def times_s(line):   # "0m1.234s 0m0.567s" (children user, sys) -> seconds
    return sum(int(m) * 60 + float(x) for m, x in re.findall(r"(\d+)m([\d.]+)s", line))
w0, w1 = wrkcpu.split("|")
wrk_cpu_s = times_s(w1) - times_s(w0)
wall_s = (ct1 - ct0) / hz if ct1 > ct0 else 0
# Background load: process CPU time on all CPUs that was neither the server's nor wrk's.
other_pct = f"{100 * max(0.0, proc_ticks / hz - srv_cpu_s - wrk_cpu_s) / wall_s:.0f}" if wall_s else "-"
kept = "no" if (can_retry == "1" and other_pct != "-" and int(other_pct) > int(max_bg)) else "yes"
pct = lambda b0, t0, b1, t1: f"{100 * (b1 - b0) / (t1 - t0):.0f}" if t1 > t0 else "-"
cli_pct, srv_pct = pct(cb0, ct0, cb1, ct1), pct(sb0, st0, sb1, st1)
v = res.split("\t")[1:]
def num(x):
    try: return float(x)
    except ValueError: return None
req, dur_us, byts, mean, p50, p90, p99, mx = (num(x) for x in v[:8])
econn, eread, ewrite, etime, estat = v[8:13]
if req is not None and dur_us:
    dur = dur_us / 1e6
    rps = f"{req / dur:.1f}"; mbs = f"{byts / dur / 1048576:.2f}"; ds = f"{dur:.3f}"
    ms = lambda x: f"{x / 1000:.3f}"
    lat = [ms(mean), ms(p50), ms(p90), ms(p99), ms(mx)]
    reqs = str(int(req))
    us_req = f"{srv_cpu_s * 1e6 / req:.1f}" if req else "-"
    own_us = f"{int(own_ticks) / hz * 1e6 / req:.1f}" if req and own_ticks != "-" else "-"
else:
    rps = mbs = ds = reqs = us_req = own_us = "-"; lat = ["-"] * 5
print("\t".join([peer, case, mode, rep, path, st, nb, ct.replace("\t", " "), cc.replace("\t", " "),
                 reqs, ds, rps, mbs, *lat, econn, eread, ewrite, etime, estat, peak, hwm, idle,
                 f"{srv_cpu_s:.2f}", us_req, cli_pct, srv_pct, f"{wrk_cpu_s:.2f}", other_pct,
                 own_before, own_hwm, own_us, kept]))
sys.exit(3 if kept == "no" else 0)
PY
    prc=$?
    log "$label $c $mode #$rep: $(tail -n1 "$OUT/results.tsv" | cut -f6,12,15,17,24,28,32 | tr '\t' ' ')  (status rps p50ms p99ms peakKB us/req other%)"
    if ((prc == 3)); then
      tries=$((tries + 1))
      log "  other processes used more than ${MAX_BG}% of a core during that run: discarded, run again"
      wait_quiet
      rep=$((rep - 1))
      continue
    fi
    tries=0
  done
  touch "$sf.stop"; wait "$spid" 2>/dev/null
  SAMPLER_PID=""
  rm -f "$sf" "$sf.stop"
}

# ------------------------------------------------------------------ versions
record_versions() {
  {
    echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "kernel: $(uname -sr)"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') x $(nproc)"
    echo "memory: $(free -m | awk '/^Mem:/{print $2}') MiB"
    echo "wrk: $(wrk -v 2>&1 | head -n1)"
    echo "curl: $(curl --version | head -n1)"
    for p in "${PEER_LIST[@]}"; do
      case $p in
        nginx|limit) echo "$p: $(nginx -v 2>&1) ($(dpkg-query -W -f='${Package} ${Version}' nginx 2>/dev/null))" ;;
        lighttpd) echo "lighttpd: $(lighttpd -v 2>&1 | head -n1) ($(dpkg-query -W -f='${Version}' lighttpd 2>/dev/null))" ;;
        caddy) echo "caddy: $(caddy version 2>&1 | head -n1) ($(dpkg-query -W -f='${Version}' caddy 2>/dev/null))" ;;
        http-server) echo "http-server: $("$NPM_BIN/http-server" -v 2>&1 | head -n1) on node $(node -v)" ;;
        serve) echo "serve: $("$NPM_BIN/serve" -v 2>&1 | head -n1) on node $(node -v)" ;;
        python) echo "python: $("$PYTHON" --version 2>&1) -m http.server ($PYTHON)" ;;
        ours) echo "ours ($OURS_NAME): template: $OURS_TEMPLATE" ;;
        driver) echo "driver ($DRIVER_NAME): template: $DRIVER_TEMPLATE" ;;
      esac
    done
  } > "$OUT/versions.txt"
}

# ---------------------------------------------------------------------- main
if [[ -n $EXEC_PEER ]]; then
  name=${EXEC_PEER%%:*} port=${EXEC_PEER#*:}
  PEER_LIST=("$name")
  install_missing
  peer_prepare "$name" "$port" "$OUT/configs/$name-exec" || die "cannot prepare $name"
  trap - EXIT
  if ((${#SRV_ENV[@]})); then exec env "${SRV_ENV[@]}" "${SRV_CMD[@]}"; fi
  exec "${SRV_CMD[@]}"
fi
install_missing
record_versions
cat >> "$OUT/commands.txt" <<EOF
# peers.sh run: duration ${DURATION}s, warm-up ${WARMUP}s, $CONNS connections, $THREADS wrk thread(s),
# server CPU $SERVER_CPU, client CPU $CLIENT_CPU; fixture and output folders are shown as run.
EOF
log "fixture $FIXTURE, output $OUT; peers: ${PEER_LIST[*]}; cases: ${CASE_LIST[*]}"

peer_label() { LABEL=$1; [[ $1 == ours ]] && LABEL=$OURS_NAME; [[ $1 == driver ]] && LABEL=$DRIVER_NAME; }
if ((INTERLEAVE)); then
  AVAILABLE=()
  for p in "${PEER_LIST[@]}"; do
    if peer_available "$p"; then AVAILABLE+=("$p"); else log "$p: not available, skipped"; fi
  done
  for ((round = 1; round <= REPEAT; round++)); do
    log "== round $round of $REPEAT"
    for c in "${CASE_LIST[@]}"; do
      for p in "${AVAILABLE[@]}"; do
        peer_label "$p"
        if start_server "$LABEL" "$p" pinned; then
          run_case "$LABEL" "$LABEL" "$c" pinned 1
          stop_server
        else
          log "$LABEL: did not start"
        fi
      done
    done
    if ((UNPINNED)) && [[ " ${CASE_LIST[*]} " == *" index "* ]]; then
      for p in "${AVAILABLE[@]}"; do
        peer_label "$p"
        if start_server "$LABEL-unpinned" "$p" unpinned; then
          run_case "$LABEL-unpinned" "$LABEL" index unpinned 1
          stop_server
        fi
      done
    fi
  done
fi
SEQ_PEERS=("${PEER_LIST[@]}")
((INTERLEAVE)) && SEQ_PEERS=()   # done above
for p in "${SEQ_PEERS[@]}"; do
  label=$p; [[ $p == ours ]] && label=$OURS_NAME; [[ $p == driver ]] && label=$DRIVER_NAME
  if ! peer_available "$p"; then log "$p: not available, skipped"; continue; fi
  log "== $label"
  if ((FRESH)); then
    started=0
    for c in "${CASE_LIST[@]}"; do
      if start_server "$label" "$p" pinned; then
        started=1
        run_case "$label" "$label" "$c" pinned
        stop_server
      else
        log "$label: did not start"
      fi
    done
    ((started)) || continue
  elif start_server "$label" "$p" pinned; then
    for c in "${CASE_LIST[@]}"; do run_case "$label" "$label" "$c" pinned; done
    stop_server
  else
    log "$label: did not start"
    continue
  fi
  if ((UNPINNED)) && [[ " ${CASE_LIST[*]} " == *" index "* ]]; then
    if start_server "$label-unpinned" "$p" unpinned; then
      run_case "$label-unpinned" "$label" index unpinned 1
      stop_server
    fi
  fi
done

if ((NOISE > 0)) && [[ " ${PEER_LIST[*]} " == *" nginx "* ]] && peer_available nginx; then
  log "== noise: nginx index.html x $NOISE"
  for ((r = 1; r <= NOISE; r++)); do
    if start_server "nginx-noise$r" nginx pinned; then
      run_case "nginx-noise$r" nginx index "noise$r" 1
      stop_server
    fi
  done
fi

render_report "$OUT" >/dev/null && log "wrote $OUT/results.md and $OUT/results.tsv"
