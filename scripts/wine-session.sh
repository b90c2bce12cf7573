# Sourced by the Wine scripts: an Xvfb display, a new Wine prefix, and one run of a Windows program
# from start to a person's close, with its message boxes, screenshot and exit code.

wine_seconds() { date +%s.%N; }
wine_elapsed() { awk -v a="$1" -v b="$(wine_seconds)" 'BEGIN { printf "%.1f", b - a }'; }

wine_tag="${wine_tag:-wine}"
wine_screen="1024x768"
wine_xvfb_pid=""
wine_program_pid=""

wine_session_stop() {
  if [ -n "$wine_program_pid" ] && kill -0 "$wine_program_pid" 2>/dev/null; then
    kill "$wine_program_pid" 2>/dev/null || true
  fi
  if [ -n "${WINEPREFIX:-}" ]; then timeout 10 wineserver -k 2>/dev/null || true; fi
  if [ -n "$wine_xvfb_pid" ]; then kill "$wine_xvfb_pid" 2>/dev/null || true; fi
  wine_xvfb_pid=""
}

# wine_session_start DIR LOG: a display of our own and a new prefix in DIR/prefix.
wine_session_start() {
  local dir="$1" log="$2"
  for tool in wine wineserver wineboot Xvfb xdotool xwininfo /usr/bin/import /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "$wine_tag: $tool missing (run scripts/setup-windows.sh)"; return 1; }
  done
  mkdir -p "$dir"
  trap wine_session_stop EXIT

  # Xvfb picks a free display number and tells it on fd 3.
  local display_file
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "${wine_screen}x24" -nolisten tcp 3>"$display_file" >>"$log" 2>&1 &
  wine_xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || { echo "$wine_tag: Xvfb did not start"; rm -f "$display_file"; return 1; }
  export DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"

  export WINEPREFIX="$dir/prefix"
  export WINEARCH=win32
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono or Gecko installer dialogs in a new prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Without a window manager, unmanaged windows avoid Wine's 2 s wait in DestroyWindow; a crash
  # ends the process instead of opening the debugger's dialog.
  rm -rf "$WINEPREFIX"
  local start
  start="$(wine_seconds)"
  timeout 120 wineboot -i >>"$log" 2>&1
  timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$log" 2>&1
  timeout 30 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >>"$log" 2>&1
  timeout 60 wineserver -w
  echo "$wine_tag: new prefix ready in $(wine_elapsed "$start") s"
}

# Absolute geometry "W H X Y" of an X window.
wine_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print w, h, x, y }'
}

# wine_run FOLDER EXE OUT TITLE SETTLE: starts EXE in FOLDER, answers each message box with Return
# (captions in order into OUT/captions.txt), waits until the window titled TITLE has stood SETTLE
# seconds with no box, takes OUT/screenshot.png and OUT/client.png (and "W H X Y" of the window and
# of its client area in OUT/window-area.txt and OUT/client-area.txt), calls wine_before_close WINDOW
# CROP OUT when the caller defines it, closes the window with Alt+F4
# and writes the exit code to OUT/exit-code ("none" if the process had to be killed).
# Prints timings; returns 0 when the process ended by itself.
wine_run() {
  local folder="$1" exe="$2" out="$3" title="$4" settle="$5"
  mkdir -p "$out"
  rm -f "$out"/screenshot.png "$out"/client.png "$out"/client-area.txt "$out"/window-area.txt "$out"/box-*.png
  : >"$out/captions.txt"
  echo none >"$out/exit-code"

  local start code="" main="" main_since="" quiet_since boxes=0 answered=" "
  start="$(wine_seconds)"
  (cd "$folder" && exec timeout 120 wine "$exe") >>"$out/run.log" 2>&1 &
  wine_program_pid=$!
  quiet_since="$start"

  local deadline=$(( $(date +%s) + 60 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    if ! kill -0 "$wine_program_pid" 2>/dev/null; then
      set +e; wait "$wine_program_pid"; code=$?; set -e
      wine_program_pid=""
      break
    fi
    local id name
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null || true); do
      name="$(xdotool getwindowname "$id" 2>/dev/null || true)"
      [ -n "$name" ] || continue
      if [ "$name" = "$title" ]; then
        if [ -z "$main" ]; then
          main="$id"
          main_since="$(wine_seconds)"
          echo "$wine_tag: window up after $(wine_elapsed "$start") s"
        fi
        continue
      fi
      case "$answered" in *" $id "*) continue ;; esac
      answered="$answered$id "
      boxes=$((boxes + 1))
      echo "$name" >>"$out/captions.txt"
      /usr/bin/import -window root "$out/box-$boxes.png" 2>/dev/null || true
      echo "$wine_tag: message box '$name' after $(wine_elapsed "$start") s, answered with Return"
      xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id" 2>/dev/null || true
      xdotool key --clearmodifiers Return 2>/dev/null || true
      quiet_since="$(wine_seconds)"
    done
    if [ -n "$main" ]; then
      local stood
      stood="$(awk -v a="$main_since" -v q="$quiet_since" -v n="$(wine_seconds)" \
        'BEGIN { s = a > q ? a : q; print (n - s >= '"$settle"') ? 1 : 0 }')"
      [ "$stood" = 1 ] && break
    fi
    sleep 0.1
  done

  if [ -n "$code" ]; then
    echo "$code" >"$out/exit-code"
    echo "$wine_tag: the process ended by itself with exit code $code"
    return 0
  fi
  if [ -z "$main" ]; then
    echo "$wine_tag: no window titled '$title' within 60 s"
    wine_session_stop_program
    return 1
  fi

  /usr/bin/import -window root "$out/screenshot.png"
  local outer_w outer_h outer_x outer_y client client_w client_h client_x client_y
  read -r outer_w outer_h outer_x outer_y <<<"$(wine_geometry "$main")"
  # Wine draws the frame itself into an unmanaged window; the rendered client area is its deepest child.
  client="$(xwininfo -tree -id "$main" | awk '/^ +0x[0-9a-f]+ / { id = $1 } END { print id }')"
  if [ -n "$client" ]; then
    read -r client_w client_h client_x client_y <<<"$(wine_geometry "$client")"
  else
    client_w=$outer_w client_h=$outer_h client_x=$outer_x client_y=$outer_y
  fi
  echo "$outer_w $outer_h $outer_x $outer_y" >"$out/window-area.txt"
  echo "$client_w $client_h $client_x $client_y" >"$out/client-area.txt"
  /usr/bin/convert "$out/screenshot.png" -crop "${client_w}x${client_h}+${client_x}+${client_y}" +repage \
    "$out/client.png"
  echo "$wine_tag: window ${outer_w}x${outer_h} at $outer_x,$outer_y; client area ${client_w}x${client_h} at $client_x,$client_y"

  # A caller's look at the running program (keys, more screenshots) before the close.
  if declare -F wine_before_close >/dev/null; then
    wine_before_close "$main" "${client_w}x${client_h}+${client_x}+${client_y}" "$out" || true
  fi

  # Closed as a person would: the window focused and Alt+F4, or (wine_close_by=close-box) a click on
  # the close box at the right end of the caption, which Wine draws itself in an unmanaged window.
  local closing
  closing="$(wine_seconds)"
  if [ "${wine_close_by:-keys}" = close-box ]; then
    local box_x box_y
    box_x=$(( outer_x + outer_w - (client_x - outer_x) - 9 ))
    box_y=$(( outer_y + (client_y - outer_y) / 2 ))
    xdotool mousemove --sync "$box_x" "$box_y" click 1
  else
    xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main" 2>/dev/null || true
    xdotool key --clearmodifiers alt+F4
  fi
  for _ in $(seq 100); do
    if ! kill -0 "$wine_program_pid" 2>/dev/null; then
      set +e; wait "$wine_program_pid"; code=$?; set -e
      wine_program_pid=""
      echo "$code" >"$out/exit-code"
      echo "$wine_tag: closed after $(wine_elapsed "$closing") s with exit code $code"
      return 0
    fi
    sleep 0.1
  done
  echo "$wine_tag: the process did not end within 10 s of the close"
  wine_session_stop_program
  return 1
}

wine_session_stop_program() {
  if [ -n "$wine_program_pid" ]; then
    kill "$wine_program_pid" 2>/dev/null || true
    wait "$wine_program_pid" 2>/dev/null || true
    wine_program_pid=""
  fi
  # What the killed launcher left inside the prefix.
  timeout 10 wineserver -k 2>/dev/null || true
}
