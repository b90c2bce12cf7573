#!/usr/bin/env bash
# Frames per second of the viewer in a real window on an Xvfb display of its own: the Linux build
# (build/viewer) and the Windows package under Wine (build-windows/package/viewer.exe), one after the
# other on the same kind of display, with the load average beside every figure.
#
# Usage: bench/window-fps.sh [--wm openbox] [--screen WxH] [--seconds S] [--rounds N] [PROGRAM...]
#   PROGRAM        linux (build/viewer), wine (the Windows package), or LABEL=VIEWER[:NAME=VALUE...]: a Linux
#                  viewer binary with environment settings of its own, e.g.
#                  software=build/viewer:SDL_FRAMEBUFFER_ACCELERATION=0 (default: linux wine)
#   --wm openbox   run the window manager on the display, as a desktop does (default: none)
#   --screen WxH   the display and the settings.ini window size (default 1920x1080)
#   --fullscreen   settings.ini asks for full screen instead of a window
#   --seconds S    length of one timed run (default 8)
#   --rounds N     runs of each program, taking turns (default 3)
#
# Linux: two runs of PLATFORM_FRAMES=N differ only by the frames counted, so the difference of their
# wall times is the time of the extra frames without start-up and shut-down.
# Wine: WINEDEBUG=+fps makes wined3d print its frame rate about once a second; the first four
# reports (start-up) are dropped and the rest averaged.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

wm=""
screen="1920x1080"
fullscreen=false
seconds=8
rounds=3
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm="$2"; shift 2 ;;
    --screen) screen="$2"; shift 2 ;;
    --fullscreen) fullscreen=true; shift ;;
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    linux|wine|*=*) programs+=("$1"); shift ;;
    *) echo "window-fps: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#programs[@]} -gt 0 ] || programs=(linux wine)
width="${screen%x*}"
height="${screen#*x}"

work="$(mktemp -d /tmp/window-fps.XXXXXX)"
xvfb_pid=""
wm_pid=""
stop() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  if [ -n "${WINEPREFIX:-}" ]; then timeout 10 wineserver -k 2>/dev/null || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap stop EXIT

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$display_file" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "window-fps: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
if [ "$wm" = openbox ]; then
  openbox >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  sleep 1
elif [ -n "$wm" ]; then
  echo "window-fps: unknown window manager $wm" >&2
  exit 2
fi

# One working folder per program: its data/ and a settings.ini with the window size.
settings="width = $width
height = $height
fullscreen = $fullscreen"
mkdir -p "$work/linux" "$work/wine"
ln -s "$root/data" "$work/linux/data"
printf '%s\n' "$settings" >"$work/linux/settings.ini"

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

viewer="$root/build/viewer"
viewer_env=()
run_linux() {  # prints the wall time of a run of $1 frames
  local t0
  t0="$(now)"
  (cd "$work/linux" && env "${viewer_env[@]}" PLATFORM_FRAMES="$1" "$viewer" >/dev/null 2>&1)
  awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }'
}
linux_fps() {
  local few=30 many short long
  short="$(run_linux $few)"
  # Enough frames to fill the run at the speed the short run suggests.
  many=$(awk -v t="$short" -v s="$seconds" -v f=$few 'BEGIN { n = int(f / t * s); if (n < f + 60) n = f + 60; print n }')
  long="$(run_linux "$many")"
  # Start-up and shut-down: the mean of a short run before the long one and one after.
  short="$(awk -v a="$short" -v b="$(run_linux $few)" 'BEGIN { print (a + b) / 2 }')"
  awk -v l="$long" -v s="$short" -v n="$many" -v f=$few 'BEGIN { printf "%.1f", (n - f) / (l - s) }'
}

wine_ready=0
wine_fps() {
  local package="$root/build-windows/package"
  [ -f "$package/viewer.exe" ] || { echo "no build-windows/package/viewer.exe (scripts/check-windows.sh --build-only)"; return; }
  if [ $wine_ready -eq 0 ]; then
    export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
    WINEDEBUG=-all timeout 120 wineboot -i >"$work/wineboot.log" 2>&1
    WINEDEBUG=-all timeout 60 wineserver -w
    cp -r "$package/." "$work/wine/"
    printf '%s\n' "$settings" >"$work/wine/settings.ini"
    wine_ready=1
  fi
  # Wine's start-up takes a few seconds of the run; the viewer is ended from outside.
  (cd "$work/wine" && WINEDEBUG=-all,+fps exec timeout -s KILL "$((seconds + 4))" wine viewer.exe >"$work/wine.log" 2>&1) \
    2>/dev/null || true
  WINEDEBUG=-all timeout 10 wineserver -k 2>/dev/null || true
  grep wined3d_cs_exec_present "$work/wine.log" | grep -o "approx [0-9.]*fps" | awk '{ v = $2 + 0; if (++n > 4) { s += v; k++ } }
    END { if (k) printf "%.1f", s / k; else printf "none" }'
}

echo "window-fps: display $DISPLAY ${screen}, fullscreen $fullscreen, window manager ${wm:-none}, ${seconds} s runs, $(nproc) cores"
for round in $(seq "$rounds"); do
  for program in "${programs[@]}"; do
    before="$(load)"
    label="$program"
    case "$program" in
      linux) viewer="$root/build/viewer"; viewer_env=(); fps="$(linux_fps)" ;;
      wine) fps="$(wine_fps)" ;;
      *)
        label="${program%%=*}"
        IFS=: read -r -a parts <<<"${program#*=}"
        viewer="$(realpath "${parts[0]}")"
        viewer_env=("${parts[@]:1}")
        fps="$(linux_fps)"
        ;;
    esac
    echo "round $round $label fps=$fps load_before=[$before] load_after=[$(load)]"
    echo "$label $fps" >>"$work/figures"
  done
done
# The median of each program's rounds.
for program in "${programs[@]}"; do
  label="${program%%=*}"
  awk -v l="$label" '$1 == l { print $2 }' "$work/figures" | sort -g |
    awk -v l="$label" '{ v[NR] = $1 } END { if (NR) printf "median %s fps=%s of %d rounds\n", l, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), NR }'
done
