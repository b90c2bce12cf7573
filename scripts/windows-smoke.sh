#!/usr/bin/env bash
# Runs the Windows package under Wine on Xvfb: starts, shows the scene without a message box, closes with exit code 0.
# Usage: scripts/windows-smoke.sh [package-dir] [exe]   (defaults: build-windows/package viewer.exe)
# Leaves in build-windows/smoke/: screenshot.png (the screen), client.png (the window's client area), logs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
wine_tag=smoke
source scripts/wine-session.sh

package="$(realpath "${1:-build-windows/package}")"
exe="${2:-viewer.exe}"
title="${SMOKE_TITLE:-My Game Window}"
settle="${SMOKE_SETTLE_SECONDS:-4}"
out="${SMOKE_OUT:-$root/build-windows/smoke}"
[ -f "$package/$exe" ] || { echo "smoke: no $package/$exe (build with cmake --build --preset windows)"; exit 1; }

mkdir -p "$out"
: >"$out/wine.log"
: >"$out/run.log"
wine_session_start "$out" "$out/wine.log"

# Lua and double arithmetic after a device creation (the x87 precision change), when it was built.
fpu_check="${SMOKE_FPU_CHECK:-$root/build-windows/windows/fpu-check.exe}"
if [ -f "$fpu_check" ]; then
  set +e
  timeout 60 wine "$fpu_check" >"$out/fpu-check.log" 2>&1
  code=$?
  set -e
  grep '^fpu-check:' "$out/fpu-check.log" | sed 's/^/smoke: /' || true
  [ $code -eq 0 ] || { echo "smoke: fpu-check failed with exit code $code"; exit 1; }
fi

status=0
set +e
wine_run "$package" "$exe" "$out" "$title" "$settle"
ran=$?
set -e
[ $ran -eq 0 ] || status=1

while read -r caption; do
  echo "smoke: unexpected message box: '$caption'"
  status=1
done <"$out/captions.txt"

if [ -f "$out/client.png" ]; then
  # A frame of one flat colour (nothing drawn, or nothing presented) is no scene.
  spread="$(/usr/bin/convert "$out/client.png" -colorspace Gray -format '%[fx:round(standard_deviation*255)]' info:)"
  if [ "$spread" -lt 8 ]; then
    echo "smoke: the client area is nearly one flat colour (standard deviation $spread of 255)"
    status=1
  fi
else
  echo "smoke: no screenshot of the window"
  status=1
fi

# The default settings: an outer size of 640x480 at the top-left corner of the screen.
expected_window="${SMOKE_WINDOW:-640 480 0 0}"
if [ -f "$out/window-area.txt" ] && [ "$(cat "$out/window-area.txt")" != "$expected_window" ]; then
  echo "smoke: the window is at '$(cat "$out/window-area.txt")' (W H X Y), not '$expected_window'"
  status=1
fi

code="$(cat "$out/exit-code")"
[ "$code" = 0 ] || { echo "smoke: exit code $code, not 0"; status=1; }

if [ $status -eq 0 ]; then
  echo "smoke: passed"
else
  echo "smoke: FAILED (logs in $out)"
fi
exit $status
