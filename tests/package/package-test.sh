#!/usr/bin/env bash
# cpack -G DEB: the packages name the Debian libraries their programs need (SDL2, opened at run time, too),
# and the viewer package, unpacked anywhere, is a complete install: its launcher draws the build's frame.
# Usage: package-test.sh BUILD SOURCE VIEWER
set -euo pipefail
BUILD="$1" SOURCE="$2" VIEWER="$3"
. "$(dirname "$0")/common.sh"

reference="$(built_frame)"
cpack --config "$BUILD/CPackConfig.cmake" -B "$work/out" -G DEB >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
package="$(echo "$work"/out/viewer_*_amd64.deb)"
[ -f "$package" ] || fail "no viewer package"
depends="$(dpkg-deb -f "$package" Depends)"
for library in libsdl2-2.0-0 liblua5.2-0 libassimp5 libstb0 libstdc++6; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "the viewer package does not depend on $library: $depends"
done
bench="$(echo "$work"/out/viewer-bench_*_amd64.deb)"
if [ -f "$bench" ]; then
  bench_depends="$(dpkg-deb -f "$bench" Depends)"
  [[ "$bench_depends" == "viewer (= "* && "$bench_depends" == *libosmesa6* ]] ||
    fail "viewer-bench does not depend on the viewer and Mesa: $bench_depends"
  dpkg-deb -c "$bench" | grep -q ' ./usr/bin/frame-bench$' || fail "viewer-bench holds no frame-bench"
fi

dpkg-deb -x "$package" "$work/root"
check_installed_viewer "$work/root/usr" "$reference"
