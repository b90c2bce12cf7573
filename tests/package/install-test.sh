#!/usr/bin/env bash
# cmake --install into a fresh prefix (with a space in its path): every program is there, the launcher run
# from another folder draws the build's frame, and the installed tools read the installed data.
# Usage: install-test.sh BUILD SOURCE VIEWER
set -euo pipefail
BUILD="$1" SOURCE="$2" VIEWER="$3"
. "$(dirname "$0")/common.sh"

reference="$(built_frame)"
prefix="$work/the prefix"
cmake --install "$BUILD" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
for program in viewer shader-compile shader-asm shader-disasm mesh-build mesh-convert mesh-info texture-make image-compare; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
check_installed_viewer "$prefix" "$reference"

# Through a link elsewhere on the PATH, as a package manager's alternatives would put it.
mkdir -p "$work/links"
ln -s "$prefix/bin/viewer" "$work/links/viewer"
(cd "$work" && PATH="$work/links:$PATH" PLATFORM_HEADLESS=1 PLATFORM_FRAMES=1 PLATFORM_CAPTURE=linked.png viewer) ||
  fail "the viewer run through a link failed"
[ -s "$work/linked.png" ] || fail "no capture from the viewer run through a link"

"$prefix/bin/mesh-info" "$prefix/share/viewer/data/cat.mesh" >/dev/null || fail "mesh-info on the installed cat"
"$prefix/bin/shader-disasm" "$prefix/share/viewer/data/shaders/lit_ps3.pso" >/dev/null ||
  fail "shader-disasm on an installed shader"
if [ -x "$prefix/bin/frame-bench" ]; then
  (cd "$work" && LD_DEBUG=files LD_DEBUG_OUTPUT="$work/bench" "$prefix/bin/frame-bench" --no-gl --seconds 0.1 \
    --rounds 1 --size 64x48 --threads 1 >/dev/null 2>&1) || fail "the installed frame-bench failed"
  if [ -e "$BUILD/libplatform_shader_kernels.so" ]; then
    grep -qsF "file=$prefix/bin/../lib/viewer/libplatform_shader_kernels.so " "$work"/bench.* ||
      fail "the installed frame-bench did not find the installed shader kernel module"
  fi
fi
