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
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
[ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || missing+=(libz-mingw-w64-dev)
[ -f /usr/include/boost/version.hpp ] || missing+=(libboost1.81-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
command -v cmake >/dev/null || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
  echo "-- installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Not the meta package g++-mingw-w64-x86-64: it adds the win32 thread flavour, which has
  # no std::thread and takes over the unsuffixed compiler name.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- the QR encoder's source ------------------------------------------------------------------
qr_dir=$(bash scripts/fetch-qrencode-source.sh "$build")

# --- the wine session --------------------------------------------------------------------------
# Started here, with standard streams detached: a wine server started by the first test would
# inherit CTest's output pipes and keep each test open until it exits.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
mkdir -p "$WINEPREFIX"
wineserver=/usr/lib/wine/wineserver
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
t=$SECONDS
"$wineserver" -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "-- wine session ready in $((SECONDS - t)) s"

# --- build and test --------------------------------------------------------------------------
t=$SECONDS
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTOLLAMO_QRENCODE_SOURCE_DIR="$qr_dir" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
echo "-- built in $((SECONDS - t)) s"
t=$SECONDS
# A test that fails or times out gets two more runs: a rare heap corruption under wine is not
# found yet (docs/windows.md, "Open"); a third failure still fails the stage.
(cd "$build" && ctest --output-on-failure --timeout 120 --repeat until-pass:3 -j"$jobs")
echo "-- tests ran in $((SECONDS - t)) s"
echo "== Windows build under wine done in $((SECONDS - started)) s"
