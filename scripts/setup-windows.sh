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
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-i686 mingw-w64-i686-dev dpkg-dev cmake ninja-build libstb-dev)
if [ $want_wine -eq 1 ]; then
  packages+=(wine wine32:i386 libwine:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libgl1:i386
             xvfb xauth xdotool x11-utils imagemagick)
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
    grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      awk '{ print "Types: deb-src"; print "URIs: " $2; print "Suites: " $3; $1=$2=$3=""; sub(/^ +/, ""); print "Components: " $0; print "" }' >>"$tmp" || true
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
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup-windows: apt-get install took $(( $(date +%s) - start )) s"
fi

# Debian's lua5.2 source, unpacked with its patches, into the build cache (never committed).
cache="${LUA_SOURCE_CACHE:-$(pwd)/build-windows/lua-src}"
if ! ls "$cache"/lua5.2-*/src/lapi.c >/dev/null 2>&1; then
  apt_update
  mkdir -p "$cache"
  echo "setup-windows: fetching the lua5.2 source package into $cache"
  (cd "$cache" && apt-get source -qq lua5.2 >/dev/null)
fi
ls -d "$cache"/lua5.2-*/ | head -n 1 >"$cache/.path"
