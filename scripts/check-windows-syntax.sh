#!/usr/bin/env bash
# Proves the viewer's own files compile unchanged against the real Windows SDK headers (mingw-w64).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
status=0
for file in app/*.cpp scripting/*.cpp graphics/*.cpp; do
  [ -e "$file" ] || continue
  if ! i686-w64-mingw32-g++ -std=c++20 -fsyntax-only -Wall -Wextra -I. -I/usr/include/lua5.2 "$file"; then
    echo "windows syntax check failed: $file"
    status=1
  fi
done
# Our stand-in headers must not leak into that check.
if grep -rnE '#include *[<"](platform|SDL)' app scripting graphics; then
  echo "viewer files include platform headers"
  status=1
fi
exit $status
