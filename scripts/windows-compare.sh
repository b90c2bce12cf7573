#!/usr/bin/env bash
# Compares the Wine screenshot's client area (from windows-smoke.sh) with the Linux viewer's headless
# capture of the same scene, run from the same package folder, within a stated tolerance.
# Usage: scripts/windows-compare.sh   (VIEWER_LINUX_BUILD: the Linux build dir, default build-windows/linux)
#
# Tolerance. Wine's windowed Present stretches the 640x480 back buffer bilinearly onto the smaller
# client area; the comparison does the same to the Linux capture (the back buffer) and then compares
# pixel by pixel at the client size:
#   mean absolute difference per channel <= 2 of 255;
#   pixels differing by more than 2 of 255 in a channel (beyond rounding) <= 1%, by more than 32 <= 0.5%;
#   object coverage (brightest channel > 16 on the black clear colour) overlapping as IoU >= 0.99;
#   edges (Sobel on luminance) found within 1 pixel in the other picture, both ways, >= 0.95.
# A coarse check that does not depend on the stretch filter follows: both scaled to 160x120 by area
# averaging, mean difference <= 4, outliers <= 1%, IoU >= 0.98, edges >= 0.85.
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

compare="$linux_build/tools/image-compare/image-compare"
set +e
(
  echo "pixel by pixel, the Linux back buffer stretched to the client area:"
  "$compare" "$out/wine.png" "$out/linux.png" --stretch --full-size --diff "$out/diff.png" \
    --max-mean-difference 2 --outliers 2:1 --outliers 32:0.5 --min-coverage-overlap 0.99 --min-edge-match 0.95
  fine=$?
  echo "coarse, both scaled to 160x120:"
  "$compare" "$out/wine.png" "$out/linux.png" --size 160x120 --diff "$out/diff-coarse.png" \
    --max-mean-difference 4 --outliers 32:1 --min-coverage-overlap 0.98 --min-edge-match 0.85
  coarse=$?
  exit $(( fine != 0 || coarse != 0 ))
) >"$out/figures.txt" 2>&1
status=$?
set -e
sed 's/^/compare: /' "$out/figures.txt"
echo "compare: wine.png | linux.png | difference x4 in $out/diff.png"
exit "$status"
