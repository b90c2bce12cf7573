#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each for a bounded time.
# FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz >/dev/null
targets="fuzz_shader_decode fuzz_constant_table fuzz_shader_asm fuzz_shader_kernel fuzz_raster_geometry fuzz_texture_file"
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
    *) cp "$vectors"/*.bin "$work/$target/" ;;
  esac
  echo "check-fuzz: $target for ${seconds}s"
  # The fuzzer's progress lines go to a log; a failure shows its end, where the finding is.
  log="$work/$target.log"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "check-fuzz: $target FAILED"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done|^kernelfuzz:' "$log" || true
done
