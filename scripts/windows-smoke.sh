#!/usr/bin/env bash
# Runs the Windows package under Wine on Xvfb: starts, shows the scene without a message box, closes with exit code 0.
# Usage: scripts/windows-smoke.sh [package-dir] [exe]   (defaults: build-windows/package viewer.exe)
# Leaves build-windows/smoke/screenshot.png (the whole window), client.png (its client area) and wine.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

package="$(realpath "${1:-build-windows/package}")"
exe="${2:-viewer.exe}"
title="${SMOKE_TITLE:-My Game Window}"
settle="${SMOKE_SETTLE_SECONDS:-4}"
out="${SMOKE_OUT:-$root/build-windows/smoke}"
[ -f "$package/$exe" ] || { echo "smoke: no $package/$exe (build with cmake --build --preset windows)"; exit 1; }
for tool in wine wineserver Xvfb xdotool xwininfo /usr/bin/import; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool missing (run scripts/setup-windows.sh)"; exit 1; }
done

mkdir -p "$out"
rm -f "$out/screenshot.png" "$out/client.png" "$out/client-area.txt"
log="$out/wine.log"
: >"$log"

xvfb_pid=""
viewer_pid=""
export WINEPREFIX="$out/prefix"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs in a new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  if [ -n "$viewer_pid" ] && kill -0 "$viewer_pid" 2>/dev/null; then kill "$viewer_pid" 2>/dev/null || true; fi
  timeout 10 wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }

# A display of our own; Xvfb picks a free number and tells it on fd 3.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >>"$log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "smoke: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
rm -f "$display_file"

# A new prefix: without a window manager, unmanaged windows avoid Wine's 2 s wait in DestroyWindow;
# a crash ends the process instead of opening the debugger's dialog.
rm -rf "$WINEPREFIX"
start="$(seconds)"
timeout 120 wineboot -i >>"$log" 2>&1
timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$log" 2>&1
timeout 30 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >>"$log" 2>&1
timeout 60 wineserver -w
echo "smoke: new prefix ready in $(elapsed "$start") s"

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

start="$(seconds)"
(cd "$package" && exec timeout 120 wine "$exe") >>"$log" 2>&1 &
viewer_pid=$!

window=""
for _ in $(seq 300); do
  window="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "smoke: no window titled '$title' appeared"
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | sed 's/^/smoke: visible window: /' || true
  exit 1
fi
echo "smoke: window up after $(elapsed "$start") s"
sleep "$settle"

status=0
# Every other visible top-level window is a message box (or a crash dialog).
others="$(xdotool search --onlyvisible --name . 2>/dev/null | grep -vx "$window" || true)"
for other in $others; do
  name="$(xdotool getwindowname "$other" 2>/dev/null || true)"
  [ -n "$name" ] || continue
  echo "smoke: unexpected window: '$name'"
  status=1
done

if ! kill -0 "$viewer_pid" 2>/dev/null; then
  set +e; wait "$viewer_pid"; code=$?; set -e
  viewer_pid=""
  echo "smoke: the process ended by itself with exit code $code before the screenshot"
  tail -n 5 "$log" | sed 's/^/smoke: log: /'
  exit 1
fi

/usr/bin/import -window root "$out/screenshot.png"
# Absolute geometry "W H X Y" of an X window.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print w, h, x, y }'
}
read -r outer_w outer_h outer_x outer_y <<<"$(geometry "$window")"
# Wine draws the frame itself into an unmanaged window; the rendered client area is its deepest child.
client="$(xwininfo -tree -id "$window" | awk '/^ +0x[0-9a-f]+ / { id = $1 } END { print id }')"
if [ -n "$client" ]; then
  read -r client_w client_h client_x client_y <<<"$(geometry "$client")"
else
  client_w=$outer_w client_h=$outer_h client_x=$outer_x client_y=$outer_y
fi
echo "$client_w $client_h $client_x $client_y" >"$out/client-area.txt"
/usr/bin/convert "$out/screenshot.png" -crop "${client_w}x${client_h}+${client_x}+${client_y}" +repage "$out/client.png"
echo "smoke: window ${outer_w}x${outer_h} at $outer_x,$outer_y; client area ${client_w}x${client_h} at $client_x,$client_y"
# A frame of one flat colour (nothing drawn, or nothing presented) is no scene.
spread="$(/usr/bin/convert "$out/client.png" -colorspace Gray -format '%[fx:round(standard_deviation*255)]' info:)"
if [ "$spread" -lt 8 ]; then
  echo "smoke: the client area is nearly one flat colour (standard deviation $spread of 255)"
  status=1
fi

# Close it as a person would: focus the window and press Alt+F4.
start="$(seconds)"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers alt+F4
code=""
for _ in $(seq 100); do
  if ! kill -0 "$viewer_pid" 2>/dev/null; then
    set +e; wait "$viewer_pid"; code=$?; set -e
    viewer_pid=""
    break
  fi
  sleep 0.1
done
if [ -z "$code" ]; then
  echo "smoke: the process did not end within 10 s of Alt+F4"
  exit 1
fi
echo "smoke: closed after $(elapsed "$start") s with exit code $code"
[ "$code" -eq 0 ] || status=1
if [ $status -eq 0 ]; then
  echo "smoke: passed"
else
  echo "smoke: FAILED (log: $log)"
fi
exit $status
