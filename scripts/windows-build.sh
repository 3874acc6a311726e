# Sourced by scripts/test-windows.sh and scripts/build-windows-installer.sh, from the project's
# root: what both need to set up and configure the Windows cross build.

# Adds to the array `missing` the Debian packages of the cross build that this machine lacks.
add_missing_cross_build_packages() {
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
  [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
  [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || missing+=(libz-mingw-w64-dev)
  [ -f /usr/include/boost/version.hpp ] || missing+=(libboost1.81-dev)
  [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
  command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
  # OpenSSL's build: its Configure needs more of perl than perl-base has.
  perl -MIPC::Cmd -MFile::Copy -e 1 2>/dev/null || missing+=(perl)
  command -v make >/dev/null || missing+=(make)
  command -v cmake >/dev/null || missing+=(cmake)
}

# Installs the packages named in the array `missing`, if any.
install_missing() {
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "-- installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Never the meta package g++-mingw-w64-x86-64: it adds the win32 thread flavour, which has
  # no std::thread and takes over the unsuffixed compiler name.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_cross_build BUILD_DIR: fetches the sources of the QR encoder, of brotli and of
# OpenSSL (none has a Windows package in Debian) into BUILD_DIR once, builds OpenSSL's libraries
# there once (scripts/build-openssl-mingw.sh, on every core), and configures BUILD_DIR as the
# Windows build (Release; through ccache where there is one).
configure_cross_build() {
  local build=$1 qr_dir brotli_dir openssl_dir launcher=()
  qr_dir=$(bash scripts/fetch-qrencode-source.sh "$build")
  brotli_dir=$(bash scripts/fetch-debian-source.sh "$build" brotli 1.0.9 2 gz)
  # OpenSSL: the newest of Debian 12's versions, as the Linux build gets it from libssl-dev;
  # a security update takes the version it replaces out of the archive.
  openssl_dir=$(bash scripts/fetch-debian-source.sh "$build" openssl newest newest gz)
  openssl_dir=$(bash scripts/build-openssl-mingw.sh "$build" "$openssl_dir")
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTOLLAMO_QRENCODE_SOURCE_DIR="$qr_dir" \
    -DTOLLAMO_BROTLI_SOURCE_DIR="$brotli_dir" -DTOLLAMO_OPENSSL_ROOT="$openssl_dir" \
    "${launcher[@]}" >/dev/null
}
