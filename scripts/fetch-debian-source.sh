#!/usr/bin/env bash
# fetch-debian-source.sh BUILD_DIR PACKAGE VERSION REVISION TARBALL_SUFFIX: makes sure
# BUILD_DIR/deps/PACKAGE-VERSION holds the upstream source of Debian's source package
# PACKAGE=VERSION-REVISION and prints that folder. For the libraries the Windows cross build
# compiles itself because Debian has no Windows build of them. Fetched once per build tree
# into a private apt state, checked against the checksum in the package's signed description
# (apt checks that signature), then unpacked.
set -euo pipefail
build=$(realpath -m "$1")  # apt is given paths below it from another folder
package=$2 version=$3 revision=$4 suffix=$5
dir=$build/deps/$package-$version
if [ ! -f "$dir/.fetched" ]; then
  echo "-- fetching the source of $package $version" >&2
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
     "$package=$version-$revision" >/dev/null 2>&1 || true)
  (cd "$deps" && apt-get "${apt_opts[@]}" source --download-only --dsc-only \
     "$package=$version-$revision" >/dev/null 2>&1 || true)
  tarball_name=${package}_$version.orig.tar.$suffix
  tarball=$deps/$tarball_name
  dsc=$deps/${package}_$version-$revision.dsc
  if [ ! -f "$tarball" ] || [ ! -f "$dsc" ]; then
    echo "!! could not fetch the source of $package $version" >&2
    exit 1
  fi
  want=$(awk '/^Checksums-Sha256:/{s=1;next} /^[^ ]/{s=0} s && $3 == "'"$tarball_name"'" {print $1}' "$dsc")
  got=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$want" != "$got" ]; then
    echo "!! $package source checksum mismatch ($got, expected $want)" >&2
    exit 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  # Upstream tarballs name their top folder differently: it is dropped.
  tar -xaf "$tarball" -C "$dir" --strip-components=1
  touch "$dir/.fetched"
fi
echo "$dir"
