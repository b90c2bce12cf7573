#!/bin/sh
# The objects made for an instruction set level above the baseline (under DIR) may use the level's
# instructions only where nothing runs them but the level's own dispatch: in functions of the level's
# namespace. Whatever else they define for the whole program (the headers' inline functions, the standard
# library's templates: the linker keeps any one copy) must be baseline code, and they must run nothing at
# start-up; either would stop the program on a processor without the level.
set -eu
dir=$1
found=0
status=0
# VEX and EVEX encodings (every SSE3 and later instruction in such code is one), mask and wide registers,
# and the scalar instructions of the levels.
pattern='^ +[0-9a-f]+:[[:space:]]+((v|kmov|kand|kor|kxor|knot|kshift|ktest)[a-z0-9]*|tzcnt|lzcnt|popcnt|andn|bextr|blsi|blsr|blsmsk|bzhi|shlx|shrx|sarx|rorx|pdep|pext|mulx|movbe)[[:space:]]|%[yz]mm|%k[0-7]'
for object in $(find "$dir" -name '*.o' -path '*_avx*.dir/*' | sort); do
  found=$((found + 1))
  level=$(echo "$object" | sed -E 's|.*_(avx[0-9]+)\.dir/.*|\1|')
  # Start-up code: only the sanitizers' own constructors (priority 99), which call their run-time library.
  for startup in $(objdump -t "$object" | awk '$3 == "F" && $4 ~ /^\.text\.startup/ { print $NF }'); do
    case "$startup" in
      _sub_I_00099_*) ;;
      *) echo "$object: runs $(echo "$startup" | c++filt) at start-up"; status=1 ;;
    esac
  done
  if objdump -d --no-show-raw-insn -j .text.startup "$object" 2>/dev/null | grep -Eq "$pattern"; then
    echo "$object: its start-up code uses $level code"
    status=1
  fi
  for symbol in $(nm --defined-only "$object" | awk '$2 ~ /^[TWi]$/ { print $3 }'); do
    case "$(echo "$symbol" | c++filt)" in *"::$level::"*) continue ;; esac
    wide=$(objdump -d --no-show-raw-insn --disassemble="$symbol" "$object" | grep -E "$pattern" | head -3 || true)
    if [ -n "$wide" ]; then
      echo "$object: $(echo "$symbol" | c++filt) is shared with the program but uses $level code:"
      echo "$wide"
      status=1
    fi
  done
done
if [ "$found" -eq 0 ]; then
  echo "no objects of a level above the baseline under $dir"
  exit 77
fi
echo "$found objects checked"
exit $status
