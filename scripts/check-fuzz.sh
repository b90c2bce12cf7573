#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each for a bounded time.
# FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds="${FUZZ_SECONDS:-60}"
# Debian's lua5.2 source, so that fuzz_script covers the library too (without it: the system library).
lua_cache=build-fuzz/lua-src
if ! ls "$lua_cache"/lua5.2-*/src/lapi.c >/dev/null 2>&1; then
  mkdir -p "$lua_cache"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$lua_cache" && apt-get source -qq ${sandbox[@]+"${sandbox[@]}"} lua5.2 >/dev/null 2>&1) ||
    echo "check-fuzz: no lua5.2 source package (deb-src); fuzz_script uses the system library"
fi
cmake --preset fuzz >/dev/null
targets="fuzz_shader_decode fuzz_constant_table fuzz_shader_asm fuzz_shader_kernel fuzz_raster_geometry fuzz_texture_file fuzz_script fuzz_mesh_file fuzz_mesh_format fuzz_shader_file fuzz_shader_compile"
cmake --build --preset fuzz --parallel "${JOBS:-8}" --target $targets make_texture_seeds
vectors=tests/shader/vectors
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in $targets; do
  mkdir -p "$work/$target"
  case "$target" in
    fuzz_shader_asm) cp "$vectors"/*.asm.txt "$work/$target/" ;;
    fuzz_shader_kernel | fuzz_raster_geometry) ;;  # they make what they run out of any bytes: they start from nothing
    fuzz_texture_file) build-fuzz/tests/fuzz/make_texture_seeds "$work/$target" data/textures/*.png ;;
    fuzz_script)  # the first byte picks settings (odd) or material (even)
      for file in data/*.mat.lua; do { printf '\0'; cat "$file"; } >"$work/$target/$(basename "$file")"; done
      printf '\1width = 1280\nheight = 720\nfullscreen = false\n' >"$work/$target/settings.ini" ;;
    fuzz_mesh_file | fuzz_mesh_format) cp data/cube.mesh "$work/$target/" ;;
    fuzz_shader_file) cp data/shaders/*.vso data/shaders/*.pso "$work/$target/" ;;
    fuzz_shader_compile)  # the first byte picks the profile: vs_2_0, vs_3_0, ps_2_0, ps_3_0
      for seed in lit_vs:0 lit_vs:1 lit_ps2:2 lit_ps3:3; do
        name="${seed%:*}" profile="${seed#*:}"
        # The include's text in its place: the target's includes read the input itself.
        { printf "\\$profile"; sed -e '/#include/{r assets/shaders/lit_ps.hlsli' -e 'd}' "assets/shaders/$name.hlsl"; } \
          >"$work/$target/$name-$profile"
      done
      # And the model 3.0 ones written with loops and branches that stay in the code.
      for seed in lit_vs_flow:1 lit_ps3_flow:3; do
        { printf "\\${seed#*:}"; cat "tests/hlsl/windows/${seed%:*}.hlsl"; } >"$work/$target/${seed%:*}"
      done ;;
    *) cp "$vectors"/*.bin "$work/$target/" ;;
  esac
  echo "check-fuzz: $target for ${seconds}s"
  # The fuzzer's progress lines go to a log; a failure shows its end, where the finding is.
  log="$work/$target.log"
  options=(-timeout=10)
  # A script stops at its instruction limit after about 2 s here (the library with coverage, twice for a
  # material): the fuzzer's own limit is well above that, so only a script that escapes the limit times out.
  if [ "$target" = fuzz_script ]; then options=(-timeout=60 -dict=tests/fuzz/lua.dict); fi
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 "${options[@]}" "$work/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "check-fuzz: $target FAILED"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done|^kernelfuzz:' "$log" || true
done
