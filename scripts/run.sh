#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program from the build tree.
# Arguments are passed to the program (for example --serve NAME, --selftest).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tollamo -j"$(nproc)"
exe=build/src/main/tollamo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[tollamo] 没有图形显示：在虚拟显示 (Xvfb) 中运行，窗口不可见；--serve 与 --selftest 的输出照常打印。" >&2
  # Xvfb picks a free display number itself, so starts beside other X servers never collide.
  bus=()
  [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && bus=(--dbus)
  exec python3 tests/xvfb_display.py "${bus[@]}" -- "$exe" "$@"
fi
exec "$exe" "$@"
