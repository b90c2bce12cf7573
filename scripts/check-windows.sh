#!/usr/bin/env bash
# The Windows check CI runs: install what is missing, cross-build the package, run it under Wine on
# Xvfb, compare its frame with the Linux viewer's, and compare both on changed inputs (settings,
# broken data files). Every step is bounded in time.
# Usage: scripts/check-windows.sh [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1

step() {
  local name="$1" limit="$2"
  shift 2
  local start
  start=$(date +%s)
  echo "check-windows: $name"
  if ! timeout "$limit" "$@"; then
    echo "check-windows: $name FAILED (or ran past ${limit} s)"
    exit 1
  fi
  echo "check-windows: $name took $(( $(date +%s) - start )) s"
}

if [ $build_only -eq 1 ]; then
  step "setup" 900 scripts/setup-windows.sh --no-wine
else
  step "setup" 900 scripts/setup-windows.sh
fi
if [ $build_only -eq 1 ]; then
  step "configure" 120 cmake --preset windows
else
  # The conformance program's shaders are assembled by the Linux build's shader-asm.
  linux_build="${VIEWER_LINUX_BUILD:-build-windows/linux}"
  [ -f "$linux_build/CMakeCache.txt" ] ||
    step "configure the Linux tools" 120 cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_BENCH=OFF
  step "Linux shader-asm" 300 cmake --build "$linux_build" -j8 --target shader-asm
  step "configure" 120 cmake --preset windows -DVIEWER_HOST_SHADER_ASM="$(realpath "$linux_build")/tools/shader-asm/shader-asm"
fi
step "cross-build" 600 cmake --build --preset windows -j8
if [ ! -f build-windows/package/viewer.exe ]; then
  echo "check-windows: no viewer.exe was built"
  exit 1
fi
# The static GCC runtime: nothing beyond the system's DLLs and the D3DX9 runtime.
imports="$(i686-w64-mingw32-objdump -p build-windows/package/viewer.exe | sed -n 's/^\tDLL Name: //p' |
  tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
echo "check-windows: viewer.exe imports $imports"
for dll in $imports; do
  case "$dll" in
    d3d9.dll|d3dx9_43.dll|user32.dll|kernel32.dll|msvcrt.dll) ;;
    *) echo "check-windows: viewer.exe needs $dll, which a Windows machine does not have"; exit 1 ;;
  esac
done
[ $build_only -eq 1 ] && exit 0
step "Wine smoke run" 240 scripts/windows-smoke.sh
step "comparison with the Linux capture" 900 scripts/windows-compare.sh
step "changed inputs under Wine and on Linux" 600 scripts/windows-cases.sh
step "window sizes under a window manager, Wine beside Linux" 600 scripts/windows-window-manager.sh
step "conformance cases under Wine and on Linux" 300 scripts/windows-conformance.sh
echo "check-windows: passed"
