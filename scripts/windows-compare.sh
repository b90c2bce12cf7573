#!/usr/bin/env bash
# Compares the Wine screenshot's client area (from windows-smoke.sh) with the Linux viewer's headless
# capture of the same scene, run from the same package folder, within a stated tolerance.
# Usage: scripts/windows-compare.sh   (VIEWER_LINUX_BUILD: the Linux build dir, default build-windows/linux)
#
# Tolerance, after both pictures are scaled to 160x120 by area averaging (which absorbs the
# client-area stretch, filtering and rounding differences of the two renderers):
#   mean absolute difference per channel  <= 10 of 255
#   object coverage (brightest channel > 16 on the black clear colour), overlap as IoU >= 0.95
#   edges (Sobel on luminance) found within 1 pixel in the other picture, both ways >= 0.85
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

package="$root/build-windows/package"
smoke="${SMOKE_OUT:-$root/build-windows/smoke}"
out="$root/build-windows/compare"
linux_build="${VIEWER_LINUX_BUILD:-$root/build-windows/linux}"
frames="${COMPARE_FRAMES:-10}"

[ -f "$smoke/client.png" ] || { echo "compare: no $smoke/client.png (run scripts/windows-smoke.sh first)"; exit 1; }
[ -d "$package/data" ] || { echo "compare: no $package/data (build with cmake --build --preset windows)"; exit 1; }

if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j8 --target viewer image-compare >/dev/null

mkdir -p "$out"
rm -f "$out/linux.png"
# Same working folder as the Wine run: the package's data/ and no settings.ini.
(cd "$package" && PLATFORM_HEADLESS=1 PLATFORM_FRAMES="$frames" PLATFORM_CAPTURE="$out/linux.png" \
  timeout 120 "$linux_build/viewer") >"$out/linux.log" 2>&1 || {
  echo "compare: the Linux viewer failed:"
  sed 's/^/compare: /' "$out/linux.log"
  exit 1
}
[ -f "$out/linux.png" ] || { echo "compare: the Linux viewer wrote no capture"; exit 1; }
cp "$smoke/client.png" "$out/wine.png"

set +e
"$linux_build/tools/image-compare/image-compare" "$out/wine.png" "$out/linux.png" --size 160x120 \
  --max-mean-difference 10 --min-coverage-overlap 0.95 --min-edge-match 0.85 --diff "$out/diff.png" |
  tee "$out/figures.txt" | sed 's/^/compare: /'
status=${PIPESTATUS[0]}
set -e
echo "compare: wine.png | linux.png | difference x4 in $out/diff.png"
exit "$status"
