#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing. One line per step; apt's
# output goes to build/setup.log and is shown only when a step fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev llvm-14-dev
  libsdl2-dev liblua5.2-dev lua5.2
  libgtest-dev libgmock-dev libbenchmark-dev
  libstb-dev libjpeg-dev libassimp-dev
  libgl-dev libegl-dev libosmesa6-dev libgl1-mesa-dri
  g++-mingw-w64-i686 mingw-w64-i686-dev
  xvfb xauth xdotool x11-utils imagemagick openbox
  qemu-user
  mmdebstrap
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run this as root once, or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
  # Any password prompt comes now, not in the middle of a step's line.
  sudo -v
fi

log="$(cd "$(dirname "$0")/.." && pwd)/build/setup.log"
mkdir -p "$(dirname "$log")"
: >"$log"

# step DESCRIPTION COMMAND...: one line, finished with the time taken; the command's output is shown only
# when it fails.
step() {
  local description="$1" start=$SECONDS status=0
  shift
  printf 'setup: %s ... ' "$description"
  "$@" >"$log.step" 2>&1 || status=$?
  { echo "== $description: $*"; cat "$log.step"; } >>"$log"
  if [ $status -eq 0 ]; then
    echo "done ($((SECONDS - start)) s)"
    rm -f "$log.step"
    return
  fi
  echo "failed (exit code $status)"
  echo "setup: apt's output (also in $log):" >&2
  tail -n 60 "$log.step" >&2
  rm -f "$log.step"
  exit $status
}

count="${#missing[@]} packages"
[ ${#missing[@]} -eq 1 ] && count="1 package"
step "updating the package lists" $sudo apt-get update
# Through env: sudo clears the caller's environment.
step "installing $count (${missing[*]})" \
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
