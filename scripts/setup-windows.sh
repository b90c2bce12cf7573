#!/usr/bin/env bash
# Installs what the Windows build and its Wine run need, and fetches Debian's lua5.2 source into the build cache.
# Usage: scripts/setup-windows.sh [--no-wine]   (--no-wine: only the cross-build's needs)
set -euo pipefail
cd "$(dirname "$0")/.."

want_wine=1
if [ "${1:-}" = "--no-wine" ]; then
  want_wine=0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup-windows: run this as root once, or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi

packages=(g++-mingw-w64-i686 mingw-w64-i686-dev dpkg-dev cmake ninja-build libstb-dev)
if [ $want_wine -eq 1 ]; then
  packages+=(wine wine32:i386 libwine:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libgl1:i386
             xvfb xauth xdotool x11-utils imagemagick openbox)
fi

updated=0
apt_update() {
  if [ $updated -eq 0 ]; then
    $sudo apt-get update -qq
    updated=1
  fi
}

# Wine's 32-bit half comes from the i386 architecture.
if [ $want_wine -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup-windows: adding the i386 architecture"
  $sudo dpkg --add-architecture i386
  updated=0
fi

# apt's source support needs deb-src lines; mirror the existing deb entries in a file of our own.
sources_file=/etc/apt/sources.list.d/viewer-deb-src.sources
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "setup-windows: adding deb-src entries in $sources_file"
  tmp="$(mktemp)"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    # Only Debian's own archives; each deb822 stanza becomes a deb-src stanza.
    awk '
      BEGIN { RS = ""; ORS = "\n\n" }
      /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print
      }' "$file" >>"$tmp"
  done
  if [ -e /etc/apt/sources.list ]; then
    # One-line entries, "deb [options] URI suite components..."; of the options only signed-by matters.
    awk '
      $1 != "deb" || $0 !~ /debian/ { next }
      {
        line = $0; signed = ""
        sub(/#.*/, "", line)
        if (match(line, /\[[^]]*\]/)) {
          n = split(substr(line, RSTART + 1, RLENGTH - 2), options, " ")
          for (i = 1; i <= n; i++) if (options[i] ~ /^signed-by=/) signed = substr(options[i], 11)
          line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
        }
        n = split(line, f, " ")
        if (n < 4) next
        print "Types: deb-src"; print "URIs: " f[2]; print "Suites: " f[3]
        components = f[4]
        for (i = 5; i <= n; i++) components = components " " f[i]
        print "Components: " components
        if (signed != "") print "Signed-By: " signed
        print ""
      }' /etc/apt/sources.list >>"$tmp"
  fi
  if [ ! -s "$tmp" ]; then
    echo "setup-windows: found no Debian deb entries to mirror" >&2
    rm -f "$tmp"
    exit 1
  fi
  $sudo install -m 644 "$tmp" "$sources_file"
  rm -f "$tmp"
  updated=0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  echo "setup-windows: installing ${missing[*]}"
  start=$(date +%s)
  # Through env: sudo clears the caller's environment.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup-windows: apt-get install took $(( $(date +%s) - start )) s"
fi

# Debian's lua5.2 source, unpacked with its patches, into the build cache (never committed).
cache="${LUA_SOURCE_CACHE:-$(pwd)/build-windows/lua-src}"
if ! ls "$cache"/lua5.2-*/src/lapi.c >/dev/null 2>&1; then
  apt_update
  mkdir -p "$cache"
  echo "setup-windows: fetching the lua5.2 source package into $cache"
  # As root apt would hand the download to its _apt user, who cannot enter a folder under /root.
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$cache" && apt-get source -qq "${sandbox[@]}" lua5.2 >/dev/null)
fi
ls -d "$cache"/lua5.2-*/ | head -n 1 >"$cache/.path"
