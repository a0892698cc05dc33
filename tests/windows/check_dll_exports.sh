#!/usr/bin/env bash
# Compares a Windows DLL's export table (the names of objdump -p's name
# pointer table) with EXPECTED, one name a line: the same names, 134 of them.
# Usage: check_dll_exports.sh OBJDUMP DLL EXPECTED
set -euo pipefail
objdump=$1
dll=$2
expected=$(grep . "$3" | sort)
actual=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
count=$(printf '%s\n' "$actual" | grep -c . || true)
if [ "$count" != 134 ] || [ "$actual" != "$expected" ]; then
  echo "export table of $dll: $count names, expected the 134 of $3"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
echo "$dll: the $count exports of $3"
