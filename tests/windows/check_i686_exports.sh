#!/usr/bin/env bash
# The 32-bit Windows DLL exports exactly the decorated stdcall names of the
# interface (_dsc_Name@N, written from the version script's list), and a C
# client links against its import library by those names. Builds them with
# mingw-w64 into BUILD; skips (77) where the cross tools are not installed.
set -euo pipefail
src=$1
build=$2
for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump i686-w64-mingw32-dlltool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps-windows)"
    exit 77
  fi
done
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNIX_WERROR=ON "${launcher[@]}" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" -j2 --target tarnix stdcall_client >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }

dir=$(dirname "$0")
"$dir/check_dll_exports.sh" i686-w64-mingw32-objdump "$build/tarnix/tarnix.dll" "$build/tarnix/exports-i686.txt"
actual=$(sort "$build/tarnix/exports-i686.txt")
# The client binds the DLL's names: every name it imports from tarnix.dll is exported.
imports=$(i686-w64-mingw32-objdump -p "$build/tests/windows/stdcall_client.exe" |
  sed -n '/DLL Name: tarnix.dll/,/^$/p' | awk 'NF == 3 && $3 ~ /^_dsc_/ {print $3}' | sort)
if [ -z "$imports" ] || [ -n "$(comm -23 <(printf '%s\n' "$imports") <(printf '%s\n' "$actual"))" ]; then
  echo "stdcall_client.exe imports from tarnix.dll: ${imports:-nothing}; not all of them are exported"
  exit 1
fi
echo "the client imports $(printf '%s\n' "$imports" | wc -l) of them"
