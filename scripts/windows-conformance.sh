#!/usr/bin/env bash
# The conformance program under Wine (the reference) and on our platform, compared case by case.
# Usage: scripts/windows-conformance.sh [--update-reference]
#   --update-reference: also write Wine's results to tests/conformance/wine-reference.txt, which the
#   Linux tests compare our platform with.
# Needs build-windows/windows/conformance.exe (cmake --preset windows -DVIEWER_HOST_SHADER_ASM=...); builds
# the Linux side in VIEWER_LINUX_BUILD (default build-windows/linux). Leaves in build-windows/conformance/:
# both result files, the comparison (comparison.txt) and logs.
# Tolerances: exact (0) where the maths is exact, 1 of 255 for linear filtering and blending (rounding of
# the weights and of the blend); lod:N cases differ beyond N only by the level of detail, which llvmpipe
# approximates: reported as "lod", not a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
wine_tag=conformance
source scripts/wine-session.sh

exe="$root/build-windows/windows/conformance.exe"
linux_build="${VIEWER_LINUX_BUILD:-$root/build-windows/linux}"
linux="$linux_build/tests/conformance/conformance"
compare="$linux_build/tests/conformance/conformance-compare"
out="$root/build-windows/conformance"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j8 --target conformance conformance-compare >/dev/null
for file in "$exe" "$linux" "$compare"; do
  [ -x "$file" ] || [ -f "$file" ] || { echo "conformance: $file is missing (build both sides first)"; exit 1; }
done
mkdir -p "$out/wine" "$out/linux"
rm -f "$out/wine/conformance-results.txt" "$out/linux/conformance-results.txt"
: >"$out/wine.log"
wine_session_start "$out" "$out/wine.log"

start="$(wine_seconds)"
set +e
(cd "$out/wine" && timeout 120 wine "$exe") >"$out/run.log" 2>&1
code=$?
set -e
echo "conformance: under Wine in $(wine_elapsed "$start") s, exit code $code"
[ $code -eq 0 ] && [ -s "$out/wine/conformance-results.txt" ] || { echo "conformance: no results under Wine"; exit 1; }

(cd "$out/linux" && PLATFORM_HEADLESS=1 timeout 120 "$linux")
set +e
"$compare" "$out/wine/conformance-results.txt" "$out/linux/conformance-results.txt" \
  "$root/tests/conformance/known-differences.txt" >"$out/comparison.txt"
result=$?
set -e
grep -v ' pass ' "$out/comparison.txt" | sed 's/^/conformance: /' || true
if [ "${1:-}" = "--update-reference" ]; then
  cp "$out/wine/conformance-results.txt" "$root/tests/conformance/wine-reference.txt"
  echo "conformance: wrote tests/conformance/wine-reference.txt"
elif ! cmp -s "$out/wine/conformance-results.txt" "$root/tests/conformance/wine-reference.txt"; then
  echo "conformance: Wine's results differ from tests/conformance/wine-reference.txt (rerun with --update-reference)"
  result=1
fi
exit $result
