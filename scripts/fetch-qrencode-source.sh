#!/usr/bin/env bash
# fetch-qrencode-source.sh BUILD_DIR: makes sure BUILD_DIR/deps/qrencode-VERSION holds the QR
# encoder's source and prints that folder. Debian has no Windows build of the QR encoder
# library; its source package's upstream tarball is compiled with the cross compiler instead.
# Fetched once per build tree, checked against the checksum in the package's signed
# description. Used by scripts/test-windows.sh and scripts/build-windows-installer.sh.
set -euo pipefail
build=$(realpath -m "$1")  # apt is given paths below it from another folder
qr_version=4.1.1
qr_dir=$build/deps/qrencode-$qr_version
if [ ! -f "$qr_dir/qrencode.h" ]; then
  echo "-- fetching the QR encoder source (qrencode $qr_version)" >&2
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
  apt-get "${apt_opts[@]}" update -qq >&2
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
echo "$qr_dir"
