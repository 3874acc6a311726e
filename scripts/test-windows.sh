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
# Debian has no Windows build of the QR encoder library; its source package's upstream tarball
# is compiled with the cross compiler instead. Fetched once per build tree, checked against the
# checksum in the package's signed description.
qr_version=4.1.1
qr_dir=$build/deps/qrencode-$qr_version
if [ ! -f "$qr_dir/qrencode.h" ]; then
  echo "-- fetching the QR encoder source (qrencode $qr_version)"
  deps=$build/deps
  mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
  # Source entries for the archives this machine already installs from, in a private apt state.
  mkdir -p "$deps/apt/sources.list.d"
  : >"$deps/apt/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$deps/apt/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    case $f in
      *.sources) sed 's/^Types:.*/Types: deb-src/' "$f" >"$deps/apt/sources.list.d/${f##*/}" ;;
      *.list) sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >"$deps/apt/sources.list.d/${f##*/}" ;;
    esac
  done
  apt_opts=(-o "Dir::Etc::SourceList=$deps/apt/sources.list"
            -o "Dir::Etc::SourceParts=$deps/apt/sources.list.d"
            -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache"
            -o "APT::Sandbox::User=root")
  apt-get "${apt_opts[@]}" update -qq
  # Only the upstream tarball is used; a failure to fetch the packaging part is not fatal.
  (cd "$deps" && apt-get "${apt_opts[@]}" source --download-only --tar-only \
     "qrencode=$qr_version-1" >/dev/null 2>&1 || true)
  (cd "$deps" && apt-get "${apt_opts[@]}" source --download-only --dsc-only \
     "qrencode=$qr_version-1" >/dev/null 2>&1 || true)
  tarball=$deps/qrencode_$qr_version.orig.tar.bz2
  dsc=$deps/qrencode_$qr_version-1.dsc
  if [ ! -f "$tarball" ] || [ ! -f "$dsc" ]; then
    echo "!! could not fetch the QR encoder source" >&2
    exit 1
  fi
  want=$(awk '/^Checksums-Sha256:/{s=1;next} /^[^ ]/{s=0} s && $3 == "qrencode_'"$qr_version"'.orig.tar.bz2" {print $1}' "$dsc")
  got=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$want" != "$got" ]; then
    echo "!! QR encoder source checksum mismatch ($got, expected $want)" >&2
    exit 1
  fi
  tar -xjf "$tarball" -C "$deps"
fi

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
# Each test runs once. Only a test named here may run again, each for a wine quirk that
# docs/windows.md describes; any other failure fails the stage at once. Entries are CTest names
# (GoogleTest Suite.Test), one a line, with the quirk beside them.
retry_allowed=(
)
failed_log=$build/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
status=0
(cd "$build" && ctest --output-on-failure --timeout 120 -j"$jobs") || status=$?
if [ "$status" -ne 0 ]; then
  retry=() others=()
  if [ -f "$failed_log" ]; then
    while IFS= read -r line; do
      name=${line#*:}
      allowed=0
      for a in "${retry_allowed[@]}"; do [ "$a" = "$name" ] && allowed=1; done
      if [ "$allowed" = 1 ]; then retry+=("$name"); else others+=("$name"); fi
    done <"$failed_log"
  fi
  if [ ${#others[@]} -gt 0 ] || [ ${#retry[@]} -eq 0 ]; then
    echo "!! failed, not retried: ${others[*]:-(see above)}" >&2
    exit 1
  fi
  echo "-- retried once (named wine quirks): ${retry[*]}"
  pattern=$(printf '%s\n' "${retry[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')
  (cd "$build" && ctest --output-on-failure --timeout 120 -R "^($pattern)\$")
fi
echo "-- tests ran in $((SECONDS - t)) s"
echo "== Windows build under wine done in $((SECONDS - started)) s"
