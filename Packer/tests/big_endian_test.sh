#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packer and the unpacker for a big-endian machine (s390x), runs
# them under user-mode emulation, and checks that its packs are byte for byte
# those of the host's build, and that its unpacker reads them back as the
# host's does. Skips (status 77) where the cross compiler or the emulator is missing.
set -euo pipefail
host_kvlpack=$1
lib_src=$2
src=$3
host_kvlunpack=$4
unpack_src=$5
version=$6

command -v s390x-linux-gnu-g++ >/dev/null && command -v qemu-s390x >/dev/null || {
  echo "s390x-linux-gnu-g++ or qemu-s390x is not installed"
  exit 77
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$(ls "$lib_src"/*.cpp | grep -v _windows.cpp)
s390x-linux-gnu-g++ -std=c++17 -O2 -static -Wall -Wextra -Wpedantic -Werror -DKVL_VERSION="\"$version\"" \
  -I"$lib_src" -I"$lib_src/../include" -I"$src" $lib $(ls "$src"/*.cpp | grep -v _windows.cpp) -o "$work/kvlpack-s390x"
s390x-linux-gnu-g++ -std=c++17 -O2 -static -Wall -Wextra -Wpedantic -Werror -DKVL_VERSION="\"$version\"" \
  -I"$lib_src" -I"$lib_src/../include" $lib $(ls "$unpack_src"/*.cpp | grep -v _windows.cpp) -o "$work/kvlunpack-s390x"

mkdir "$work/in" "$work/host" "$work/be"
printf abc > "$work/in/a.txt"
: > "$work/in/b.bin"
head -c 70000 /dev/urandom > "$work/in/c.dat"  # offsets and sizes above 16 bits
files=(a.txt b.bin c.dat a.txt)
cp "$work"/in/* "$work/host/"
cp "$work"/in/* "$work/be/"
(cd "$work/host" && "$host_kvlpack" "${files[@]}")
(cd "$work/be" && qemu-s390x "$work/kvlpack-s390x" "${files[@]}")
cmp "$work/host/out.kvl" "$work/be/out.kvl"
echo "the big-endian build writes the same $(wc -c < "$work/be/out.kvl") bytes"

# The same pack read back by each build: the listing with sizes, and every
# file's bytes.
for run in "host $host_kvlunpack" "be qemu-s390x $work/kvlunpack-s390x"; do
  set -- $run
  dir=$1
  shift
  (cd "$work/$dir" && "$@" -l -v out.kvl > list && "$@" -p out.kvl c.dat a.txt b.bin > content)
done
cmp "$work/host/list" "$work/be/list"
cmp "$work/host/content" "$work/be/content"
cat "$work"/in/c.dat "$work"/in/a.txt "$work"/in/a.txt | cmp - "$work/be/content"
echo "the big-endian build lists and prints that pack as the host's build does"
