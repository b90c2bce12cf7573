#!/usr/bin/env bash
# Rebuilds data/ (meshes, compiled shaders, textures) from assets/ with the project's tools.
# Usage: scripts/make-data.sh [--build-dir DIR] [--out DIR]
#   --build-dir DIR  use the tools already built in DIR (default: configure and build the default preset)
#   --out DIR        write there instead of data/ (the drift test compares the two)
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."

build_dir=""
out="data"
bad_usage() { echo "make-data: $1 (try --help)" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ -n "${2:-}" ] || bad_usage "--build-dir needs a value"; build_dir="$2"; shift 2 ;;
    --out) [ -n "${2:-}" ] || bad_usage "--out needs a value"; out="$2"; shift 2 ;;
    # The comment block under the first line, up to the first line that is not a comment.
    -h|--help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$self"; exit 0 ;;
    *) bad_usage "bad option $1" ;;
  esac
done

tools=(mesh-build shader-asm texture-make)
if [ -z "$build_dir" ]; then
  build_dir=build
  cmake --preset default >/dev/null
  cmake --build --preset default --target "${tools[@]}"
fi
tool() { echo "$build_dir/tools/$1/$1"; }
for name in "${tools[@]}"; do
  [ -x "$(tool "$name")" ] || { echo "make-data: $(tool "$name") is not built" >&2; exit 1; }
done

mkdir -p "$out/shaders" "$out/textures"

for recipe in assets/meshes/*.recipe; do
  name="$(basename "$recipe" .recipe)"
  "$(tool mesh-build)" "$recipe" "$out/$name.mesh" >/dev/null
done

# lit_vs*.asm become .vso files, lit_ps*.asm .pso files.
for source in assets/shaders/*.asm; do
  name="$(basename "$source" .asm)"
  case "$name" in
    *_vs*) extension=vso ;;
    *_ps*) extension=pso ;;
    *) echo "make-data: $source: name must contain _vs or _ps" >&2; exit 1 ;;
  esac
  "$(tool shader-asm)" "$source" -o "$out/shaders/$name.$extension"
done

while read -r file kind options; do
  case "$file" in ''|'#'*) continue ;; esac
  # shellcheck disable=SC2086 # the options are separate words
  "$(tool texture-make)" "$kind" "$out/textures/$file" $options
done <assets/textures/textures.list

echo "make-data: wrote $out"
