# What the install and package tests share: a scratch folder, failing with a reason, the build's own frame.
# Sourced with BUILD, SOURCE and VIEWER set.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The frame the build's viewer draws from the source tree; the installed one must draw the same bits.
built_frame() {
  (cd "$SOURCE" && PLATFORM_HEADLESS=1 PLATFORM_FRAMES=5 PLATFORM_JIT=wait PLATFORM_CAPTURE="$work/built.png" \
    "$VIEWER") || fail "the build's viewer failed"
  echo "$work/built.png"
}

# Runs PREFIX/bin/viewer headless from a folder of its own with a capture named relative to it, and checks
# the frame and that the shader kernels came from PREFIX (when the build makes them).
check_installed_viewer() {
  local prefix="$1" reference="$2"
  mkdir -p "$work/elsewhere"
  (cd "$work/elsewhere" && PLATFORM_HEADLESS=1 PLATFORM_FRAMES=5 PLATFORM_JIT=wait PLATFORM_CAPTURE=frame.png \
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loaded" "$prefix/bin/viewer") || fail "$prefix/bin/viewer failed"
  [ -s "$work/elsewhere/frame.png" ] || fail "no capture in the caller's folder"
  cmp -s "$reference" "$work/elsewhere/frame.png" || fail "the installed viewer's frame differs from the build's"
  if [ -e "$BUILD/libplatform_shader_kernels.so" ]; then
    grep -qsF "file=$prefix/lib/viewer/libplatform_shader_kernels.so " "$work"/loaded.* ||
      fail "the installed viewer did not load its own shader kernel module"
  fi
  rm -f "$work"/loaded.*
}
