#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and integration tests, the
# window/tray/end-to-end tests under Xvfb, the page in headless Chromium, the Debian package
# under lintian, the same core tests under AddressSanitizer + UndefinedBehaviorSanitizer, each
# fuzzer for a bounded time, and the core cross-built for Windows with its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
fuzz_seconds=${TOLLAMO_FUZZ_SECONDS:-30}

echo "== the core as a Windows program, under wine"
# Bounded, so a wine that hangs fails the run instead of eating CI's time.
timeout 2700 bash scripts/test-windows.sh

echo "== build and run all tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure --timeout 600)

echo "== the Debian package, checked by lintian"
bash scripts/check-debian-package.sh build

echo "== core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLLAMO_SANITIZE=ON -DTOLLAMO_GUI=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure --timeout 600)

echo "== fuzzers, ${fuzz_seconds} s each"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLAMO_FUZZ=ON -DTOLLAMO_GUI=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fuzzers=$(cd build-fuzz && cmake --build . --target help | sed -n 's/^\.\.\. \([a-z_]*_fuzz\)$/\1/p')
for f in $fuzzers; do
  cmake --build build-fuzz --target "$f" -j"$jobs"
  exe=$(find build-fuzz -type f -name "$f" -perm -u+x | head -n 1)
  corpus=build-fuzz/corpus-$f
  mkdir -p "$corpus"
  echo "-- $f"
  "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
done
echo "== all tests done"
