#!/usr/bin/env bash
# The core as a Windows program: cross-builds everything outside the desktop shell with
# mingw-w64 (posix threads) and runs its GoogleTest executables under wine through CTest.
# Installs the cross compiler, wine and the other build inputs when missing. The build tree is
# build-win (TOLLAMO_WIN_BUILD overrides), with its own wine prefix inside.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOLLAMO_WIN_BUILD:-$root/build-win}
jobs=${TOLLAMO_JOBS:-$(nproc)}
started=$SECONDS

echo "== Windows build under wine"

# --- packages -------------------------------------------------------------------------------
source scripts/windows-build.sh
missing=()
add_missing_cross_build_packages
command -v wine >/dev/null || missing+=(wine)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
install_missing

# --- the wine session --------------------------------------------------------------------------
# Started here, with standard streams detached: a wine server started by the first test would
# inherit CTest's output pipes and keep each test open until it exits.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winebrowser.exe=d"
mkdir -p "$WINEPREFIX"
wineserver=/usr/lib/wine/wineserver
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; }
# A new persistent session, warmed up. A session still running in this prefix (an earlier
# stage's, or one left by an interrupted run) would make it fail to start: it is ended first,
# and waited for. One program warms it up, and creates the prefix when there is none; an
# explicit "wineboot -i" besides started a second services.exe, and RpcSs then failed
# (err:ole:start_rpcss): each later program that needed it stalled for 10 s in a new prefix.
start_wine_session() {
  stop_wine
  timeout 60 "$wineserver" -w || true
  "$wineserver" -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
# Wine's own fonts have no Chinese: menus, dialogs and the installer's pages would show boxes
# where a Chinese Windows shows text. Its interface fonts are replaced by Debian's Noto Sans CJK
# in this prefix, so what the tests and their screenshots see is what a Chinese user sees.
use_cjk_interface_font() {
  local reg
  reg=$(mktemp --suffix=.reg)
  # The faces wine's interface asks for, and those Chinese programs name (the installer's pages
  # ask for 宋体); a registry file in UTF-16, so the Chinese names survive.
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI" \
                "SimSun" "NSimSun" "宋体" "新宋体" "Microsoft YaHei" "Microsoft YaHei UI" "微软雅黑"; do
      printf '"%s"="Noto Sans CJK SC"\r\n' "$face"
    done
  } | iconv -f UTF-8 -t UTF-16 >"$reg"
  wine regedit /S "$(winepath -w "$reg")" </dev/null >/dev/null 2>&1
  rm -f "$reg"
}
trap stop_wine EXIT
t=$SECONDS
start_wine_session
echo "-- wine session ready in $((SECONDS - t)) s"

# --- build and test --------------------------------------------------------------------------
t=$SECONDS
configure_cross_build "$build"
cmake --build "$build" -j"$jobs"
echo "-- built in $((SECONDS - t)) s"
t=$SECONDS
# Each test runs once; a failure fails the stage.
(cd "$build" && ctest --output-on-failure --timeout 120 -j"$jobs")
echo "-- tests ran in $((SECONDS - t)) s"
echo "== Windows build under wine done in $((SECONDS - started)) s"

# --- the program as users get it, under wine -------------------------------------------------
# The installer and the portable zip are built, and tests/windows drives the Windows program
# from Linux: serve mode, the self-test with the page in headless Chromium, the tray, the
# single-instance hand-over, the bridge's defences and the installer. The tray needs an X
# display, so the session of the unit tests is ended and a new one is started on a private
# Xvfb display, warmed up the same way.
echo "== the Windows program under wine"
stage_started=$SECONDS
missing=()
command -v makensis >/dev/null || missing+=(nsis)
command -v zip >/dev/null || missing+=(zip)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
[ -x /usr/bin/chromium ] || missing+=(chromium)
/usr/bin/python3 -c 'import brotli' 2>/dev/null || missing+=(python3-brotli)  # exports_fixture
# Without it wine draws no glyphs in title bars and menus; with the second, Chinese ones.
for fonts in fonts-wine fonts-noto-cjk; do
  dpkg-query -W -f='${Status}' "$fonts" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$fonts")
done
# Screenshots of the installer's pages.
command -v xwd >/dev/null || missing+=(x11-apps)
install_missing

t=$SECONDS
TOLLAMO_WIN_BUILD=$build bash scripts/build-windows-installer.sh
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
echo "-- installer and zip built in $((SECONDS - t)) s"

xvfb_pid=
stop_display() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap 'stop_wine; stop_display' EXIT
# Xvfb picks a free display itself and writes its number to the descriptor it is given;
# -noreset: a server reset when the last client leaves would refuse clients connecting meanwhile.
fifo=$(mktemp -u)
mkfifo "$fifo"
exec {display_fd}<>"$fifo"
rm -f "$fifo"
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp -noreset \
  </dev/null >/dev/null 2>"$build/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 60 -u "$display_fd" display_number; then
  echo "!! Xvfb gave no display within 60 s" >&2
  cat "$build/xvfb.log" >&2
  exit 1
fi
exec {display_fd}<&-
export DISPLAY=:$display_number
t=$SECONDS
start_wine_session  # on the new display
use_cjk_interface_font
echo "-- wine session on display $DISPLAY ready in $((SECONDS - t)) s"

exe=$build/src/main/tollamo.exe
failed=()
run_wine_test() {  # SCRIPT ARGUMENT
  local t=$SECONDS
  echo "-- $1"
  # Bounded as a whole; each wait inside is bounded too.
  PYTHONDONTWRITEBYTECODE=1 timeout 900 /usr/bin/python3 "tests/windows/$1" "$2" || failed+=("$1")
  echo "-- $1 ran in $((SECONDS - t)) s"
}
run_wine_test wine_console.py "$exe"
run_wine_test wine_serve.py "$exe"
run_wine_test wine_window.py "$exe"
run_wine_test wine_bridge.py "$exe"
run_wine_test wine_login.py "$exe"
run_wine_test wine_installer.py "$build/Tollamo-Setup-$version.exe"
if [ ${#failed[@]} -gt 0 ]; then
  echo "!! failed under wine: ${failed[*]}" >&2
  exit 1
fi
echo "== the Windows program under wine done in $((SECONDS - stage_started)) s"
