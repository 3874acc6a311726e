#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, only when missing,
# so a second run is quick. Usage: install-deps.sh [build|run|test] (default: test, everything).
set -euo pipefail
what=${1:-test}

build=(cmake g++ make pkg-config libboost1.81-dev nlohmann-json3-dev libgtest-dev libgmock-dev
       libssl-dev libbrotli-dev zlib1g-dev libqrencode-dev libgtk-3-dev libwebkit2gtk-4.1-dev
       libayatana-appindicator3-dev media-types dpkg-dev)
run=(xvfb xauth fonts-noto-cjk fonts-noto-color-emoji dbus python3)
test=(clang libclang-rt-14-dev libbenchmark-dev chromium nodejs npm librsvg2-bin zbar-tools
      python3-gi gir1.2-gtk-3.0 python3-dbus xdotool x11-utils imagemagick wrk curl desktop-file-utils
      fusefat dosfstools lintian appstream python3-brotli)
# The HTTPS tests: the openssl command line and NSS's certutil.
test+=(openssl libnss3-tools)

pkgs=("${build[@]}" "${run[@]}")
[ "$what" = test ] && pkgs+=("${test[@]}")

missing=()
for p in "${pkgs[@]}"; do
  # Already-present tools (node/npm from another source) count as installed.
  case $p in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
    cmake) command -v cmake >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # With recommends, as the tests were developed against. dbus-x11 is kept out: it makes GLib
  # autolaunch session buses that outlive the programs under test.
  apt-get install -y -qq "${missing[@]}" dbus-x11-
fi
