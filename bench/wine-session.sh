#!/usr/bin/env bash
# How a wine session's start-up affects the programs started in it (docs/windows.md, "Running
# it"): a new prefix, a session started as scripts/test-windows.sh does ("new") or with an extra
# "wine wineboot -i" as it used to ("old"), a pause, then the time to the first [serve] line of
# tollamo.exe and the time of a silent install. Prints one line per run. Needs the Windows build
# (scripts/build-windows-installer.sh) and, for the window's side, DISPLAY.
#
# Usage: bench/wine-session.sh old|new [ROUNDS] [PAUSE_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1 rounds=${2:-3} pause=${3:-1}
build=${TOLLAMO_WIN_BUILD:-$PWD/build-win}
exe=$build/src/main/tollamo.exe
setup=$(ls "$build"/Tollamo-Setup-*.exe | head -1)
wineserver=/usr/lib/wine/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winebrowser.exe=d"
now() { date +%s.%N; }
for _ in $(seq "$rounds"); do
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX
  t0=$(now)
  "$wineserver" -p </dev/null >/dev/null 2>&1
  [ "$mode" = old ] && wine wineboot -i </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  t1=$(now)
  sleep "$pause"
  services=0
  for pid in $(pgrep -f 'services\.exe' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" \
      && services=$((services + 1))
  done
  first=$(python3 - "$exe" <<'PY'
import os, signal, subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(["wine", sys.argv[1], "--serve", "没有这个站点"], stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
p.stdout.readline()
print(f"{time.monotonic() - start:.2f}")
os.killpg(p.pid, signal.SIGKILL)
p.wait()
PY
)
  t2=$(now)
  wine "$setup" /S </dev/null >/dev/null 2>&1
  t3=$(now)
  printf '%s: session %.1f s, %d services.exe, first [serve] line %s s, silent install %.2f s\n' \
    "$mode" "$(echo "$t1 - $t0" | bc)" "$services" "$first" "$(echo "$t3 - $t2" | bc)"
  "$wineserver" -k || true
  "$wineserver" -w || true
  rm -rf "$WINEPREFIX"
done
