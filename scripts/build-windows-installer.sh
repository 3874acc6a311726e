#!/usr/bin/env bash
# Builds the Windows program and packs it with its console launcher (tollamo.com) and its
# LICENSES.txt: build-win/Tollamo-Setup-VERSION.exe
# (a per-user installer made with NSIS) and build-win/Tollamo-VERSION-portable.zip. VERSION is the project's
# version from CMakeLists.txt. Installs the cross compiler, NSIS and the other build inputs when
# missing. The build tree is build-win (TOLLAMO_WIN_BUILD overrides), shared with
# scripts/test-windows.sh; nothing here needs wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOLLAMO_WIN_BUILD:-$root/build-win}
jobs=${TOLLAMO_JOBS:-$(nproc)}

source scripts/windows-build.sh
missing=()
add_missing_cross_build_packages
command -v makensis >/dev/null || missing+=(nsis)
command -v zip >/dev/null || missing+=(zip)
install_missing

configure_cross_build "$build"
if ! cmake --build "$build" --target help | grep -x '\.\.\. tollamo' >/dev/null; then
  echo "!! the Windows build in $build has no tollamo executable to pack" >&2
  exit 1
fi
cmake --build "$build" --target tollamo tollamo_launcher -j"$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "!! no x.y.z project version in $build/CMakeCache.txt (got '$version')" >&2
  exit 1
fi
exe=$build/src/main/tollamo.exe
launcher=$build/src/main/tollamo.com
for built in "$exe" "$launcher"; do
  [ -f "$built" ] || { echo "!! $built was not built" >&2; exit 1; }
done

# What is shipped: the executable and its launcher without their symbol tables, and the notices
# of what they contain (written by the configuration, cmake/WindowsLicenses.cmake).
stage=$build/package
rm -rf "$stage"
mkdir -p "$stage/Tollamo"
x86_64-w64-mingw32-strip -o "$stage/Tollamo/tollamo.exe" "$exe"
x86_64-w64-mingw32-strip -o "$stage/Tollamo/tollamo.com" "$launcher"
[ -f "$build/LICENSES.txt" ] || { echo "!! $build/LICENSES.txt was not written" >&2; exit 1; }
cp "$build/LICENSES.txt" "$stage/Tollamo/LICENSES.txt"

picture_args=(-DICON="$root/resources/tollamo.ico"
              -DWELCOME="$root/resources/windows/installer-welcome.bmp"
              -DHEADER="$root/resources/windows/installer-header.bmp")
setup=$build/Tollamo-Setup-$version.exe
makensis -WX -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$stage/Tollamo/tollamo.exe" \
  -DLAUNCHER="$stage/Tollamo/tollamo.com" -DLICENSES="$stage/Tollamo/LICENSES.txt" \
  -DOUTFILE="$setup" "${picture_args[@]}" packaging/windows/tollamo.nsi

zipfile=$build/Tollamo-$version-portable.zip
rm -f "$zipfile"
(cd "$stage" && zip -q -X -r "$zipfile" Tollamo)

echo "-- $setup"
echo "-- $zipfile"
