#!/usr/bin/env bash
# Runs the package under Wine and the Linux viewer headless on the same changed inputs (settings, broken
# or missing data files) and checks that both show the same message boxes, end with the same exit code
# and draw the same frame. Wine is the reference for what the real interfaces do with our files.
# Usage: scripts/windows-cases.sh [CASE...]   (all cases without names; VIEWER_LINUX_BUILD: the Linux build
# dir, default build-windows/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
wine_tag=cases
source scripts/wine-session.sh

package="$root/build-windows/package"
out="$root/build-windows/cases"
linux_build="${VIEWER_LINUX_BUILD:-$root/build-windows/linux}"
title="My Game Window"
[ -f "$package/viewer.exe" ] || { echo "cases: no $package/viewer.exe (build with cmake --build --preset windows)"; exit 1; }
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_BENCH=OFF >/dev/null
fi
cmake --build "$linux_build" -j8 --target viewer image-compare shader-compile >/dev/null
compare="$linux_build/tools/image-compare/image-compare"
# The shipped shaders compiled from their HLSL versions, and a material written only in HLSL, for the cases
# that have Wine create and draw them.
hlsl="$linux_build/tools/shader-compile/shader-compile"
sources="$root/assets/shaders"

# name | change made to a copy of the package (run in its folder); all are closed with Alt+F4 but the first
cases=(
  "closed-by-the-close-box|true"
  "settings-800x600|printf 'width = 800\nheight = 600\n' >settings.ini"
  "settings-syntax-error|printf 'width = 800\nheight =\n' >settings.ini"
  "settings-full-screen|printf 'fullscreen = true\n' >settings.ini"
  "settings-text-numbers|printf 'width = \" 720 \"\nheight = \"0x1E0\"\nfullscreen = false\n' >settings.ini"
  "missing-texture|rm data/textures/fur.png"
  "truncated-fragment-shader|head -c 100 data/shaders/lit_ps3.pso >cut && mv cut data/shaders/lit_ps3.pso"
  "truncated-vertex-shader|head -c 60 data/shaders/lit_vs2.vso >cut && mv cut data/shaders/lit_vs2.vso"
  "missing-vertex-shader|rm data/shaders/lit_vs3.vso"
  "material-syntax-error|printf 'return { vs_path = \n' >data/stone.mat.lua"
  "settings-endless-loop|printf 'width = 800\nwhile true do end\n' >settings.ini"
  "settings-precompiled|printf 'width = 800\n' >source.lua && luac5.2 -o settings.ini source.lua"
  "material-endless-growth|printf 'local s = \"x\"\nwhile true do s = s .. s end\n' >data/cat.mat.lua"
  "shaders-compiled-from-hlsl|\"$hlsl\" -T vs_2_0 -o data/shaders/lit_vs2.vso \"$sources/lit_vs.hlsl\" &&
    \"$hlsl\" -T vs_3_0 -o data/shaders/lit_vs3.vso \"$sources/lit_vs.hlsl\" &&
    \"$hlsl\" -T ps_2_0 -o data/shaders/lit_ps2.pso \"$sources/lit_ps2.hlsl\" &&
    \"$hlsl\" -T ps_3_0 -o data/shaders/lit_ps3.pso \"$sources/lit_ps3.hlsl\""
  "material-written-in-hlsl|\"$hlsl\" -T vs_3_0 -o data/shaders/banded_vs3.vso \"$sources/banded_vs3.hlsl\" &&
    \"$hlsl\" -T ps_3_0 -o data/shaders/banded_ps3.pso \"$sources/banded_ps3.hlsl\" &&
    sed -i 's/lit_vs3.vso/banded_vs3.vso/; s/lit_ps3.pso/banded_ps3.pso/' data/cat.mat.lua"
  "shaders-with-flow-control|\"$hlsl\" -T vs_3_0 -o data/shaders/lit_vs3.vso \"$root/tests/hlsl/windows/lit_vs_flow.hlsl\" &&
    \"$hlsl\" -T ps_3_0 -o data/shaders/lit_ps3.pso \"$root/tests/hlsl/windows/lit_ps3_flow.hlsl\""
  "missing-mesh|rm data/cat.mesh"
  "truncated-mesh|head -c 200 data/plane.mesh >cut && mv cut data/plane.mesh"
)

if [ $# -gt 0 ]; then
  wanted=()
  for name in "$@"; do
    found=""
    for entry in "${cases[@]}"; do [ "${entry%%|*}" = "$name" ] && found="$entry"; done
    [ -n "$found" ] || { echo "cases: no case named $name"; exit 2; }
    wanted+=("$found")
  done
  cases=("${wanted[@]}")
fi

rm -rf "$out"
mkdir -p "$out"
wine_session_start "$out" "$out/wine.log"

failures=0
for entry in "${cases[@]}"; do
  name="${entry%%|*}"
  change="${entry#*|}"
  dir="$out/$name"
  mkdir -p "$dir"
  cp -r "$package" "$dir/package"
  (cd "$dir/package" && eval "$change")

  wine_close_by=keys
  [ "$name" = closed-by-the-close-box ] && wine_close_by=close-box
  set +e
  wine_run "$dir/package" viewer.exe "$dir/wine" "$title" 2 >"$dir/wine-run.txt" 2>&1
  set -e
  wine_code="$(cat "$dir/wine/exit-code")"

  set +e
  # The same screen as Wine's display, for full-screen presentation.
  (cd "$dir/package" && PLATFORM_SCREEN="$wine_screen" PLATFORM_HEADLESS=1 PLATFORM_FRAMES=10 PLATFORM_CAPTURE="$dir/linux.png" \
    timeout 60 "$linux_build/viewer") >"$dir/linux.log" 2>&1
  linux_code=$?
  set -e
  # Headless message boxes are "caption: text" lines; the platform's own lines start with "platform:".
  grep -v '^platform: ' "$dir/linux.log" | sed -n 's/^\([^:]*\): .*/\1/p' >"$dir/linux-captions.txt" || true

  verdict="agree"
  if ! cmp -s "$dir/wine/captions.txt" "$dir/linux-captions.txt"; then verdict="DIFFER (message boxes)"; fi
  if [ "$wine_code" != "$linux_code" ]; then verdict="DIFFER (exit code)"; fi
  frame="no frame on either side"
  if [ -f "$dir/wine/client.png" ] && [ -f "$dir/linux.png" ]; then
    if "$compare" "$dir/wine/client.png" "$dir/linux.png" --stretch --full-size --diff "$dir/diff.png" \
        --max-mean-difference 2 --outliers 2:1 --outliers 32:0.5 --min-coverage-overlap 0.99 \
        --min-edge-match 0.95 >"$dir/figures.txt"; then
      frame="frames match ($(sed -n 's/^mean absolute difference: \([0-9.]*\).*/MAD \1/p' "$dir/figures.txt"))"
    else
      frame="frames differ ($(grep -E '^mean|^pixels differing by more than 2 ' "$dir/figures.txt" | tr '\n' ' '))"
      verdict="DIFFER (frame)"
    fi
  elif [ -f "$dir/wine/client.png" ] || [ -f "$dir/linux.png" ]; then
    frame="a frame on one side only"
    verdict="DIFFER (frame)"
  fi
  boxes="$(paste -sd, "$dir/wine/captions.txt")"
  linux_boxes="$(paste -sd, "$dir/linux-captions.txt")"
  echo "cases: $name: wine [${boxes}] exit $wine_code; linux [${linux_boxes}] exit $linux_code; $frame: $verdict"
  [ "$verdict" = agree ] || failures=$((failures + 1))
done

echo "cases: $(( ${#cases[@]} - failures )) agree, $failures differ"
[ $failures -eq 0 ]
