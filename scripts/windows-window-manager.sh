#!/usr/bin/env bash
# Window and client sizes under Wine beside the Linux viewer's, with the openbox window manager and without
# one, windowed and full screen (tests/e2e/window-manager.sh --wine).
# Usage: scripts/windows-window-manager.sh   (VIEWER_LINUX_BUILD: the Linux build dir, default build-windows/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
linux_build="${VIEWER_LINUX_BUILD:-$root/build-windows/linux}"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j8 --target viewer win32_probe >/dev/null
exec tests/e2e/window-manager.sh "$linux_build/viewer" "$linux_build/tests/win32/win32_probe" data \
  --wine build-windows/package
