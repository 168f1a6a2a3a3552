#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build installed into a fresh prefix, then removed by
# cmake --build BUILD --target uninstall, as docs/building.md says: every file
# the install made is gone, and so are the folders of kvlpack's own, but a
# file of the user's in one of them stays, with its folder; the folders
# shared with other software stay, empty. The whole tree left is compared.
set -euo pipefail
cmake=$1 # the cmake that configured the build
build=$2 # the build directory to install

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "uninstall test: $*"
  exit 1
}

tree() {
  (cd "$work/prefix" && find . -printf '%y %p\n' | LC_ALL=C sort)
}

# The shared folders of the install, which stay.
shared=(. ./bin ./include ./lib ./lib/cmake ./lib/pkgconfig ./share ./share/doc ./share/man ./share/man/man1)
for remove in alone beside-a-file-of-the-users; do
  rm -rf "$work/prefix"
  "$cmake" --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
    { cat "$work/install.log"; fail "the build does not install"; }
  [ -x "$work/prefix/bin/kvlpack" ] && [ -f "$work/prefix/include/kvlpack/kvlpack.h" ] ||
    fail "the install did not install the programs and headers"
  expected=$(printf 'd %s\n' "${shared[@]}")
  if [ "$remove" != alone ]; then
    printf 'mine\n' > "$work/prefix/include/kvlpack/notes.txt"
    expected=$(printf '%s\n' "$expected" "d ./include/kvlpack" "f ./include/kvlpack/notes.txt" | LC_ALL=C sort)
  fi
  "$cmake" --build "$build" --target uninstall > "$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; fail "the uninstall target failed"; }
  diff <(printf '%s\n' "$expected") <(tree) || fail "the uninstall ($remove) left another tree"
done
echo "uninstall test: the uninstall target removes every file of the install and kvlpack's own folders, and nothing else"
