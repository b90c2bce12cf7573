#!/usr/bin/env bash
# Sets up, builds and runs the viewer (headless with a PNG of the frame when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target viewer
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  capture="$(pwd)/build/viewer-frame.png"
  echo "No display: rendering 60 frames offscreen into $capture"
  PLATFORM_HEADLESS=1 PLATFORM_FRAMES="${PLATFORM_FRAMES:-60}" PLATFORM_CAPTURE="$capture" ./build/viewer "$@"
  echo "Frame written to $capture"
else
  exec ./build/viewer "$@"
fi
