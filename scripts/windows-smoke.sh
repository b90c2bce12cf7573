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

# The camera keys through GetAsyncKeyState: D held moves the eye, A held as long brings it back.
hold_key() {
  xdotool keydown "$1"
  sleep "${SMOKE_KEY_SECONDS:-0.5}"
  xdotool keyup "$1"
  sleep 0.5
}
wine_before_close() {
  local window="$1" crop="$2" out="$3"
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
  hold_key d
  /usr/bin/import -window root -crop "$crop" +repage "$out/client-after-d.png"
  hold_key a
  /usr/bin/import -window root -crop "$crop" +repage "$out/client-after-a.png"
}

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

# Mean absolute difference of two client-area pictures.
difference() {
  /usr/bin/compare -metric MAE "$1" "$2" null: 2>&1 | awk '{ print $1 / 257 }' || true
}
if [ -f "$out/client-after-d.png" ] && [ -f "$out/client-after-a.png" ]; then
  moved="$(difference "$out/client.png" "$out/client-after-d.png")"
  back="$(difference "$out/client.png" "$out/client-after-a.png")"
  echo "smoke: after D the frame differs by $moved of 255 on average, after A by $back"
  if ! awk -v m="$moved" -v b="$back" 'BEGIN { exit !(m > 2 && b < m / 2) }'; then
    echo "smoke: the camera keys did not move the eye there and back"
    status=1
  fi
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
