#!/usr/bin/env bash
# The Debian packages as a new user gets them: made with cpack, installed with apt into a fresh Debian 12
# root (mmdebstrap, from Debian's mirror), where the installed viewer must draw the build's own frame bit for
# bit from a folder of its own, the shader kernels must come from the package, and the tools must run.
# Usage: scripts/check-package.sh [MIRROR]    (default http://deb.debian.org/debian; output in build/package/)
set -euo pipefail
cd "$(dirname "$0")/.."
mirror="${1:-http://deb.debian.org/debian}"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

out="$(pwd)/build/package"
rm -rf "$out"
mkdir -p "$out"
fail() {
  echo "check-package: $1" >&2
  [ -n "${2:-}" ] && tail -n 40 "$2" >&2
  exit 1
}
echo "check-package: making the packages"
cpack --config build/CPackConfig.cmake -B "$out" -G DEB >"$out/cpack.log" 2>&1 || fail "cpack failed" "$out/cpack.log"
rm -rf "$out/_CPack_Packages"
debs=("$out"/*.deb)
for deb in "${debs[@]}"; do echo "check-package: $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"; done

# The build's own frame, drawn from the source tree.
PLATFORM_HEADLESS=1 PLATFORM_FRAMES=5 PLATFORM_JIT=wait PLATFORM_CAPTURE="$out/built.png" build/viewer

# What runs inside the fresh root, after apt has installed the packages.
cat >"$out/try.sh" <<'TRY'
set -eu
cd /root
PLATFORM_HEADLESS=1 PLATFORM_FRAMES=5 PLATFORM_JIT=wait PLATFORM_CAPTURE=/tmp/frame.png \
  LD_DEBUG=files LD_DEBUG_OUTPUT=/tmp/loaded viewer
grep -qF "file=/usr/lib/viewer/libplatform_shader_kernels.so " /tmp/loaded.* || {
  echo "the installed viewer did not load its shader kernel module" >&2
  exit 1
}
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >triangle.obj
mesh-convert triangle.obj triangle.mesh >/dev/null
mesh-info triangle.mesh >/dev/null
shader-disasm /usr/share/viewer/data/shaders/lit_vs2.vso >/dev/null
if command -v frame-bench >/dev/null; then
  frame-bench --seconds 0.2 --rounds 1 --size 64x48 --threads 1 >/dev/null 2>&1
fi
TRY

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "check-package: installing them with apt in a fresh Debian 12 root from $mirror"
inside=()
for deb in "${debs[@]}"; do inside+=("/tmp/$(basename "$deb")"); done
start=$SECONDS
$sudo mmdebstrap --variant=apt \
  --customize-hook="copy-in ${debs[*]} $out/try.sh /tmp" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${inside[*]}" \
  --customize-hook='chroot "$1" sh /tmp/try.sh' \
  --customize-hook="copy-out /tmp/frame.png $out" \
  bookworm /dev/null "$mirror" >"$out/root.log" 2>&1 || fail "the fresh root's install or run failed" "$out/root.log"
cmp -s "$out/built.png" "$out/frame.png" || fail "the fresh root's frame ($out/frame.png) differs from the build's"
echo "check-package: installed and ran in a fresh root in $((SECONDS - start)) s; the frame is the build's"
