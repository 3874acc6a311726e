#!/usr/bin/env bash
# build-openssl-mingw.sh BUILD_DIR SOURCE_DIR: makes sure BUILD_DIR/deps/openssl-VERSION-install
# holds static libcrypto and libssl for 64-bit Windows, compiled from the unpacked OpenSSL source
# in SOURCE_DIR (scripts/fetch-debian-source.sh fetches Debian's), and prints that folder.
# Built once per build tree: a stamp in the folder records the options it was built with, and a
# later run with the same source and options does nothing. TOLLAMO_JOBS compiles (nproc when
# unset). Used by scripts/windows-build.sh.
set -euo pipefail
build=$(realpath -m "$1")
source=$(realpath "$2")
version=$(sed -n 's/^MAJOR=//p; s/^MINOR=//p; s/^PATCH=//p' "$source/VERSION.dat" | paste -sd.)
install=$build/deps/openssl-$version-install
work=$build/deps/openssl-$version-build
jobs=${TOLLAMO_JOBS:-$(nproc)}
# Only the two libraries, without what the program never uses: no engines or loadable modules
# (nothing is loaded from disk), no legacy provider or compression, and no configuration file
# read on its own. The folders compiled into the library are set at make time: from Configure
# they would be folders of this build machine (it takes C:/... for a relative path), which on a
# user's machine name a folder below the drive's root that any user may create. These are the
# places of OpenSSL's own Windows builds, which only administrators can write.
options=(mingw64 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix
         "--prefix=$install" --libdir=lib
         no-shared no-tests no-engine no-dso no-module no-legacy no-comp no-autoload-config)
folders=("OPENSSLDIR=C:/Program Files/Common Files/SSL"
         "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
         "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules")
stamp="$version ${options[*]} ${folders[*]}"
if [ "$(cat "$install/.built" 2>/dev/null)" != "$stamp" ]; then
  echo "-- building OpenSSL $version for Windows (-j$jobs)" >&2
  rm -rf "$install" "$work"
  mkdir -p "$work"
  log=$work/build.log
  if ! (cd "$work" && perl "$source/Configure" "${options[@]}" &&
        make -j"$jobs" "${folders[@]}" build_libs && make "${folders[@]}" install_dev) \
       >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "!! the OpenSSL build failed (whole log: $log)" >&2
    exit 1
  fi
  echo "$stamp" >"$install/.built"
  rm -rf "$work"  # about 35 MB of objects nothing else reads
fi
echo "$install"
