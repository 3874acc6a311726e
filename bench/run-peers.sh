#!/usr/bin/env bash
# bench/run-peers.sh [OUT_DIR] [extra peers.sh options]
#
# Builds the benchmark driver, makes the shared fixture and runs the peer harness with our
# file service beside nginx, lighttpd and the machine's ceiling ("limit") in the same run.
# Results: OUT_DIR/results.md (tables) and OUT_DIR/results.tsv. The harness installs missing
# peers with apt-get on first use.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
SHARED=${TOLLAMO_BENCH_HARNESS:-$REPO/../shared/bench}
BUILD=${TOLLAMO_BUILD_DIR:-$REPO/build-bench}
OUT=$(realpath -m "${1:-$BUILD/bench-out}")
shift || true

cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTOLLAMO_GUI=OFF >/dev/null
cmake --build "$BUILD" --target tollamo_bench_serve -j2
DRIVER=$BUILD/bench/tollamo_bench_serve

FIXTURE=$OUT/fixture
mkdir -p "$OUT"
"$SHARED/make-fixture.sh" "$FIXTURE"

exec "$SHARED/peers.sh" "$FIXTURE" "$OUT" \
  --peers ours,nginx,lighttpd,limit --repeat 3 --wait-quiet 30 \
  --ours "exec $DRIVER --root {root} --port {port}" \
  "$@"
