#!/usr/bin/env bash
# check-debian-package.sh [BUILD_DIR]: packs the program built in BUILD_DIR (default build) as a
# Debian package and checks it as Debian would: lintian, failing on any error or warning (its
# pedantic and informational tags are shown, not fatal; a warning found justified would be
# overridden in a lintian-overrides file installed as usr/share/lintian/overrides/tollamo, with
# a comment saying why, and none is needed today), then the desktop entry and the AppStream
# metainfo as the package installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/tollamo_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
cmake --build "$build" --target tollamo -j"${TOLLAMO_JOBS:-$(nproc)}" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "!! cpack wrote no $deb" >&2; exit 1; }
echo "-- lintian $deb"
# As root lintian says so on every run; that line is no finding.
lintian --fail-on error,warning --display-info --pedantic "$deb" \
  2> >(grep -v '^running with root privileges is not recommended!$' >&2)

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
echo "-- desktop entry and AppStream metainfo of the installed tree"
desktop-file-validate "$tree/usr/share/applications/tollamo.desktop"
appstreamcli validate-tree --no-net "$tree"
echo "-- $deb passes"
