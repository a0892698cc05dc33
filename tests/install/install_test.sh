#!/bin/bash
# Installs the build into a staged prefix (DESTDIR), compares the installed
# files with the expected set, and checks them with check_installed.sh.
# usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION CONFIG [CFLAGS]
set -euo pipefail
trap 'echo "install_test.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
build=$1 src=$2 libdir=$3 version=$4 config=$5 cflags=${6:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=/opt/tarnix
root=$work/stage$prefix
DESTDIR=$work/stage cmake --install "$build" --prefix "$prefix" >"$work/install.log"

(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
sed -e "s|@LIBDIR@|$libdir|g" -e "s|@VERSION@|$version|g" -e "s|@CONFIG@|$config|g" "$src/tests/install/expected_files.txt" |
  LC_ALL=C sort >"$work/expected"
if ! diff -u "$work/expected" "$work/installed"; then
  echo "installed files differ from tests/install/expected_files.txt (- expected, + installed)" >&2
  exit 1
fi
"$src/tests/install/check_installed.sh" "$root" "$libdir" "$version" "$cflags"
