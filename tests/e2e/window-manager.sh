#!/usr/bin/env bash
# Windows as a desktop shows them, on an Xvfb display of its own with the openbox window manager and
# without one: the windowed viewer's outer size and client area, full screen (alone and with a window
# size in settings.ini), a probe window's own GetClientRect/GetWindowRect against the display, moved,
# resized and closed through the window manager, and the display going away under a running viewer.
#
# Usage: window-manager.sh VIEWER PROBE DATA [--wine PACKAGE]
#   --wine PACKAGE   also run PACKAGE/viewer.exe under Wine on the same setups and print its figures
# Exits 77 (skipped) when Xvfb, openbox, xwininfo, xprop or xdotool is missing (scripts/setup.sh installs them).
set -euo pipefail

viewer="$(realpath "$1")"
probe="$(realpath "$2")"
data="$(realpath "$3")"
shift 3
package=""
if [ "${1:-}" = --wine ]; then
  package="$(realpath "$2")"
  shift 2
fi

for tool in Xvfb openbox xwininfo xprop xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "window-manager: skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done

screen_w=1920
screen_h=1080
title="My Game Window"
work="$(mktemp -d /tmp/window-manager.XXXXXX)"
xvfb_pid=""
wm_pid=""
program_pid=""
failures=0

stop_program() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
  fi
}
stop_wm() {
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    wm_pid=""
  fi
}
stop_all() {
  stop_program
  stop_wm
  if [ -n "${WINEPREFIX:-}" ]; then timeout 10 wineserver -k 2>/dev/null || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT

fail() {
  echo "window-manager: FAILED: $*"
  failures=$((failures + 1))
}
expect() {  # expect WHAT ACTUAL WANTED
  if [ "$2" = "$3" ]; then echo "window-manager: $1: $2"; else fail "$1: $2, not $3"; fi
}

# Xvfb picks a free display number and tells it on fd 3.
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "window-manager: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

start_wm() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # Running once it names its check window on the root window.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "window-manager: openbox did not start"
  exit 1
}

# "W H X Y" of an X window, absolute.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print w, h, x, y }'
}
# "LEFT RIGHT TOP BOTTOM" of the window manager's frame around a client window, 0 0 0 0 without one.
extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)$/\1 \2 \3 \4/p' |
    grep . || echo "0 0 0 0"
}

# start FOLDER COMMAND...: the program in FOLDER; waits for its window and for the window to stand still.
# Sets window (the X window the program's title names).
window=""
start() {
  local folder="$1"
  shift
  (cd "$folder" && exec timeout 120 "$@" >"$folder/out.txt" 2>&1) &
  program_pid=$!
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "window-manager: no window titled '$title' appeared; the program said:"
    cat "$folder/out.txt"
    stop_program
    return 1
  fi
  settle "$window"
}

# Waits until the window's geometry and frame have not changed for half a second (10 s at most).
settle() {
  local last="" same=0 now
  for _ in $(seq 100); do
    now="$(geometry "$1") $(extents "$1")"
    if [ "$now" = "$last" ]; then
      same=$((same + 1))
      [ $same -ge 5 ] && return 0
    else
      same=0
      last="$now"
    fi
    sleep 0.1
  done
}

# The program's X window measured: sets client_w client_h client_x client_y (the client area),
# frame_left frame_right frame_top frame_bottom (the window manager's frame, 0 without one) and outer_w outer_h
# outer_x outer_y (the client area with that frame). KIND: linux (default; without a manager the outer
# rectangle has the platform's own decoration, 5-pixel borders and a 23-pixel caption), undecorated (a
# full-screen window), or wine (Wine's X window holds the frame it draws itself; the client area is its
# deepest child).
measure() {
  local id="$1" kind="${2:-linux}" left right top bottom inner
  read -r frame_left frame_right frame_top frame_bottom <<<"$(extents "$id")"
  left=$frame_left right=$frame_right top=$frame_top bottom=$frame_bottom
  if [ -z "$wm_pid" ] && [ "$kind" = linux ]; then
    left=5 right=5 top=28 bottom=5
  fi
  read -r outer_w outer_h outer_x outer_y <<<"$(geometry "$id")"
  outer_w=$((outer_w + left + right)) outer_h=$((outer_h + top + bottom))
  outer_x=$((outer_x - left)) outer_y=$((outer_y - top))
  read -r client_w client_h client_x client_y <<<"$(geometry "$id")"
  if [ "$kind" = wine ]; then
    inner="$(xwininfo -tree -id "$id" | awk '/^ +0x[0-9a-f]+ / { id = $1 } END { print id }')"
    [ -n "$inner" ] && read -r client_w client_h client_x client_y <<<"$(geometry "$inner")"
  fi
  return 0
}

# Closes the window as a person does, with Alt+F4 (the window manager's binding when there is one), and
# waits for the program to end; sets exit_code ("none" when it had to be ended).
exit_code=none
# Waits up to 10 s for the program to end by itself; its exit code (or "none") goes to exit_code.
wait_for_exit() {
  exit_code=none
  for _ in $(seq 100); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      set +e; wait "$program_pid"; exit_code=$?; set -e
      program_pid=""
      break
    fi
    sleep 0.1
  done
  stop_program
}
close_and_wait() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  wait_for_exit
}

viewer_folder() {  # viewer_folder NAME SETTINGS: a working folder for the viewer
  local folder="$work/$1"
  mkdir -p "$folder"
  ln -s "$data" "$folder/data"
  printf '%s\n' "$2" >"$folder/settings.ini"
  echo "$folder"
}

windowed="width = 640
height = 480"
fullscreen_alone="fullscreen = true"
fullscreen_sized="fullscreen = true
width = 1280
height = 720"

# The viewer: its window as the display shows it, then closed with Alt+F4. WANT_CLIENT "in-frame": the
# outer rectangle less the window manager's frame.
check_viewer() {  # check_viewer WM NAME SETTINGS WANT_OUTER WANT_CLIENT
  local wm="$1" name="$2" settings="$3" want_outer="$4" want_client="$5" folder code kind=linux
  folder="$(viewer_folder "linux-$wm-$name" "$settings")"
  start "$folder" env PLATFORM_FRAMES=1000000 "$viewer" || { fail "$wm $name: no window"; return; }
  [ "$name" = windowed ] || kind=undecorated
  measure "$window" "$kind"
  if [ "$want_client" = in-frame ]; then
    echo "window-manager: $wm frame: left $frame_left, right $frame_right, top $frame_top, bottom $frame_bottom"
    [ "$frame_top" -gt 0 ] || fail "$wm $name: the window manager reported no frame"
    want_client="$((640 - frame_left - frame_right))x$((480 - frame_top - frame_bottom))+${frame_left}+${frame_top}"
  fi
  expect "$wm $name: outer" "${outer_w}x${outer_h}+${outer_x}+${outer_y}" "$want_outer"
  expect "$wm $name: client area" "${client_w}x${client_h}+${client_x}+${client_y}" "$want_client"
  close_and_wait "$window"
  code="$exit_code"
  expect "$wm $name: exit code after Alt+F4" "$code" 0
}

# The probe: what GetClientRect and GetWindowRect say against what the display shows, after showing,
# after a move and a resize through the window manager, and at the close.
# WM late: openbox starts only after the window is shown, and frames it then.
check_probe() {  # check_probe WM
  local wm="$1" folder="$work/probe-$1" code closed
  mkdir -p "$folder"
  start "$folder" env PLATFORM_JOURNAL="$folder/journal.txt" "$probe" until-closed || { fail "$wm probe: no window"; return; }
  if [ "$wm" = late ]; then
    start_wm
    sleep 0.5
    settle "$window"
  fi
  measure "$window"
  [ "$wm" = late ] ||
    expect "$wm probe: shown, the program's rectangles agree with the display" "$(grep '^shown:' "$folder/out.txt")" \
      "shown: client ${client_w}x${client_h} window ${outer_w}x${outer_h} at ${outer_x},${outer_y}"
  if [ "$wm" = openbox ]; then
    # A move and a resize asked of the window manager; the window has no sizing border, so the size stays.
    xdotool windowmove "$window" 200 150
    xdotool windowsize "$window" 300 200
    sleep 0.5
    settle "$window"
    measure "$window"
    [ "${outer_x},${outer_y}" != "0,0" ] || fail "$wm probe: the window manager did not move the window"
  fi
  close_and_wait "$window"
  code="$exit_code"
  closed="$(grep '^closed:' "$folder/out.txt" || true)"
  expect "$wm probe: closed, the program's rectangles agree with the display" "$closed" \
    "closed: client ${client_w}x${client_h} window ${outer_w}x${outer_h} at ${outer_x},${outer_y}"
  expect "$wm probe: exit code after Alt+F4" "$code" 0
  if [ "$wm" = openbox ] && grep -q 'DispatchMessageA .*, 0x00000104, 115,' "$folder/journal.txt"; then
    fail "$wm probe: Alt+F4 reached the program as a key; the window manager should have closed the window"
  fi
}

screen="${screen_w}x${screen_h}+0+0"
run_linux() {
  local wm="$1"
  if [ "$wm" = openbox ]; then
    # Outer 640 x 480 at the corner the program asked for; the client area is what the frame leaves.
    # (openbox's default theme frames with 1, 1, 20, 1.)
    check_probe late
    check_probe openbox
    check_viewer openbox windowed "$windowed" "640x480+0+0" in-frame
  else
    # Without a window manager the platform's own decoration around the client area.
    check_probe none
    check_viewer none windowed "$windowed" "640x480+0+0" "630x447+5+28"
  fi
  check_viewer "$wm" "full-screen" "$fullscreen_alone" "$screen" "$screen"
  check_viewer "$wm" "full-screen-with-size" "$fullscreen_sized" "$screen" "$screen"
  [ "$wm" = openbox ] && stop_wm
  return 0
}

# The same settings under Wine: figures printed beside ours; full screen must cover the screen there too.
wine_ready=0
run_wine() {
  local wm="$1" name settings folder code
  if [ $wine_ready -eq 0 ]; then
    export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    timeout 120 wineboot -i >"$work/wineboot.log" 2>&1
    timeout 60 wineserver -w
    wine_ready=1
  fi
  # Without a window manager Wine draws the frame into an unmanaged window, as on a bare X server.
  local managed=Y
  [ "$wm" = none ] && managed=N
  timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d "$managed" /f >/dev/null 2>&1
  [ "$wm" = openbox ] && start_wm
  for name in windowed full-screen full-screen-with-size; do
    case "$name" in
      windowed) settings="$windowed" ;;
      full-screen) settings="$fullscreen_alone" ;;
      *) settings="$fullscreen_sized" ;;
    esac
    folder="$work/wine-$wm-$name"
    mkdir -p "$folder"
    cp -r "$package/." "$folder/"
    printf '%s\n' "$settings" >"$folder/settings.ini"
    start "$folder" wine viewer.exe || { fail "wine $wm $name: no window"; continue; }
    measure "$window" wine
    echo "window-manager: wine $wm $name: outer ${outer_w}x${outer_h}+${outer_x}+${outer_y}, client area ${client_w}x${client_h}+${client_x}+${client_y}"
    if [ "$name" != windowed ]; then
      expect "wine $wm $name: client area" "${client_w}x${client_h}+${client_x}+${client_y}" "$screen"
    fi
    close_and_wait "$window"
  code="$exit_code"
    expect "wine $wm $name: exit code after Alt+F4" "$code" 0
    timeout 30 wineserver -w 2>/dev/null || true
  done
  [ "$wm" = openbox ] && stop_wm
  return 0
}

# A display that goes away under the running viewer (the X server ends) ends it with exit code 1, as
# Xlib's own end does; it neither hangs nor aborts. Twice: which thread finds the connection gone varies.
check_lost_display() {
  local run folder lost_pid number code
  for run in 1 2; do
    folder="$(viewer_folder "lost-$run" "$windowed")"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
    lost_pid=$!
    for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
    number="$(head -n 1 "$folder/display")"
    (cd "$folder" && DISPLAY=":$number" PLATFORM_FRAMES=1000000 exec timeout 60 "$viewer" >"$folder/out.txt" 2>&1) &
    program_pid=$!
    for _ in $(seq 100); do
      DISPLAY=":$number" xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 && break
      sleep 0.1
    done
    sleep 0.5  # frames on their way to the display
    kill "$lost_pid"
    wait "$lost_pid" 2>/dev/null || true
    wait_for_exit
    expect "display lost, run $run: exit code" "$exit_code" 1
  done
}

run_linux none
run_linux openbox
check_lost_display
if [ -n "$package" ]; then
  run_wine none
  run_wine openbox
fi

if [ $failures -gt 0 ]; then
  echo "window-manager: $failures check(s) failed"
  exit 1
fi
echo "window-manager: passed"
