#!/usr/bin/env bash
# Makes a big cat for the benchmarks from the shipped cat recipe: polygonised finer (15,640 triangles) and
# subdivided, 1M: 1,000,960 triangles (about 36 MB), 4M: 4,003,840 (about 144 MB). The shape and the
# picture stay the cat's; only the triangles get smaller.
# Usage: bench/make-big-mesh.sh 1M|4M OUT.mesh [--build-dir DIR]
#   --build-dir DIR  use the mesh-build already built in DIR (default: build it in build/)
#   then: build/bench/frame-bench/frame-bench --mesh OUT.mesh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '5,7p' "$0" | sed 's/^# \{0,1\}//'; }
size="" out="" build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="${2:?--build-dir needs a directory}"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "make-big-mesh: unknown option '$1'" >&2; exit 2 ;;
    *) if [ -z "$size" ]; then size="$1"; elif [ -z "$out" ]; then out="$1"; else usage >&2; exit 2; fi; shift ;;
  esac
done
case "$size" in
  1M) times=3 ;;
  4M) times=4 ;;
  *) usage >&2; exit 2 ;;
esac
[ -n "$out" ] || { usage >&2; exit 2; }

if [ -z "$build_dir" ]; then
  build_dir="$root/build"
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target mesh-build >/dev/null)
fi
mesh_build="$build_dir/tools/mesh-build/mesh-build"
[ -x "$mesh_build" ] || { echo "make-big-mesh: $mesh_build is not built" >&2; exit 1; }

recipe="$(mktemp --suffix=.recipe)"
trap 'rm -f "$recipe"' EXIT
sed 's/^grid cell=0\.06 /grid cell=0.03345 /' "$root/assets/meshes/cat.recipe" >"$recipe"
grep -q '^grid cell=0.03345 ' "$recipe" || { echo "make-big-mesh: the cat recipe has no 'grid cell=0.06' line" >&2; exit 1; }
echo "subdivide times=$times" >>"$recipe"
"$mesh_build" "$recipe" "$out"
