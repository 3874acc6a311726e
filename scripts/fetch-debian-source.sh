#!/usr/bin/env bash
# fetch-debian-source.sh BUILD_DIR PACKAGE VERSION REVISION TARBALL_SUFFIX: makes sure
# BUILD_DIR/deps/PACKAGE-VERSION holds the upstream source of Debian's source package
# PACKAGE=VERSION-REVISION and prints that folder. For the libraries the Windows cross build
# compiles itself because Debian has no Windows build of them. Fetched once per build tree
# into a private apt state, checked against the checksum in the package's signed description
# (apt checks that signature), then unpacked.
#
# VERSION and REVISION "newest": the newest version the machine's Debian sources offer (for a
# package that gets security updates, whose older versions leave the archive), or the one an
# earlier run fetched into this build tree.
set -euo pipefail
build=$(realpath -m "$1")  # apt is given paths below it from another folder
package=$2 version=$3 revision=$4 suffix=$5
if [ "$version" = newest ]; then
  fetched=("$build/deps/$package"-*/.fetched)
  if [ -f "${fetched[0]}" ]; then
    [ ${#fetched[@]} -eq 1 ] || { echo "!! more than one $package source in $build/deps" >&2; exit 1; }
    dirname "${fetched[0]}"
    exit 0
  fi
fi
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
  if [ "$version" = newest ]; then
    full=
    for v in $(apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p'); do
      if [ -z "$full" ] || dpkg --compare-versions "$v" gt "$full"; then full=$v; fi
    done
    [ -n "$full" ] || { echo "!! no source of $package in the Debian sources" >&2; exit 1; }
    full=${full#*:}  # an epoch is not part of the file names
    version=${full%-*} revision=${full##*-}
    dir=$build/deps/$package-$version
    echo "-- the newest source of $package is $version-$revision" >&2
  fi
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
