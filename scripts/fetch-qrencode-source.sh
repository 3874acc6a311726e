#!/usr/bin/env bash
# fetch-qrencode-source.sh BUILD_DIR: makes sure BUILD_DIR/deps/qrencode-VERSION holds the QR
# encoder's source and prints that folder. Debian has no Windows build of the QR encoder
# library; its source package's upstream tarball is compiled with the cross compiler instead.
# Fetched once per build tree, checked against the checksum in the package's signed
# description (scripts/fetch-debian-source.sh). Used by scripts/windows-build.sh.
set -euo pipefail
exec bash "$(dirname "$0")/fetch-debian-source.sh" "$1" qrencode 4.1.1 1 bz2
