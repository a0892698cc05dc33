#!/bin/bash
# Checks an installed tree ROOT (a prefix, staged or unpacked from the
# packages): the library's links and SONAME, that the programs find the
# library relative to themselves, the desktop entry, and an outside consumer
# built with pkg-config and with find_package(Tarnix) that runs against ROOT's
# library: a directed search of ROOT's tarnix-devsim on loopback.
# usage: check_installed.sh ROOT LIBDIR VERSION [CFLAGS]
set -euo pipefail
trap 'echo "check_installed.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
root=$(realpath "$1") libdir=$2 version=$3 cflags=${4:-}

# A private network namespace of its own when it can have one (root), so the
# emulated device's ports cannot meet anything else on this machine.
if [[ -z ${TARNIX_CHECK_INSTALLED_NETNS:-} ]] && unshare --net true 2>/dev/null; then
  TARNIX_CHECK_INSTALLED_NETNS=1 exec unshare --net "$0" "$@"
fi
if [[ -n ${TARNIX_CHECK_INSTALLED_NETNS:-} ]]; then
  ip link set lo up
fi

work=$(mktemp -d)
devsim_pid=
cleanup() {
  if [[ -n $devsim_pid ]]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

[[ $(readlink "$root/$libdir/libtarnix.so") == libtarnix.so.1 ]]
[[ $(readlink "$root/$libdir/libtarnix.so.1") == "libtarnix.so.$version" ]]
[[ $(objdump -p "$root/$libdir/libtarnix.so.$version" | awk '$1 == "SONAME" { print $2 }') == libtarnix.so.1 ]]
# The library that the dynamic loader gives a program, as a real path.
loaded_tarnix() {
  realpath "$(ldd "$1" | awk '$1 == "libtarnix.so.1" { print $3 }')"
}
# The installed programs find the installed library relative to themselves.
for program in tarnix velmora; do
  [[ $(loaded_tarnix "$root/bin/$program") == "$root/$libdir/libtarnix.so.$version" ]]
done
desktop-file-validate "$root/share/applications/velmora.desktop"

consumer=$(dirname "$(realpath "$0")")/consumer
# shellcheck disable=SC2086,SC2046  # CFLAGS and pkg-config's output are word lists
PKG_CONFIG_PATH=$root/$libdir/pkgconfig cc -std=c99 -Wall -Wextra -Werror $cflags "$consumer/consumer.c" \
  $(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags --libs tarnix) -o "$work/consumer-pkgconfig"
cmake -S "$consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_FLAGS="-Wall -Werror $cflags" \
  -DCMAKE_C_COMPILER_LAUNCHER= >"$work/consumer-cmake.log"
cmake --build "$work/consumer-cmake" >>"$work/consumer-cmake.log"
# Both take the header from ROOT, not from the source tree.
pc_include=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --variable=includedir tarnix)
[[ $(realpath "$pc_include") == "$root/include" ]]
grep -q "$root/include" "$work/consumer-cmake/CMakeFiles/consumer.dir/flags.make"

ip=127.0.0.57 mac=02:00:7f:00:00:39
"$root/bin/tarnix-devsim" --device "ip=$ip,mac=$mac" >"$work/devsim.out" &
devsim_pid=$!
for _ in $(seq 100); do
  grep -qs READY "$work/devsim.out" && break
  sleep 0.1
done
grep -q READY "$work/devsim.out"

export LD_LIBRARY_PATH=$root/$libdir
for program in consumer-pkgconfig consumer-cmake/consumer; do
  [[ $(loaded_tarnix "$work/$program") == "$root/$libdir/libtarnix.so.$version" ]]
  timeout 30 "$work/$program" "$ip" "$mac"
done
echo "installed files checked: links, programs, desktop entry, both consumers and their search"
