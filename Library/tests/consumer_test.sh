#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, as a user without root installs it,
# then builds a user's program (consumer/) against that prefix twice: by
# CMake's find_package(kvlpack) and kvlpack::reader, and by the compiler
# alone with pkg-config's flags for kvlpack. Both programs read a pack that
# the installed kvlpack wrote and must print exactly the expected lines.
set -euo pipefail
cmake=$1    # the cmake that configured the build
build=$2    # the build directory to install
cxx=$3      # the compiler that built it
libdir=$4   # CMAKE_INSTALL_LIBDIR, relative to the prefix
consumer=$(cd "$(dirname "$0")/consumer" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
prefix="$work/prefix"

fail() {
  echo "consumer test: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log"; fail "the build does not install"; }

# The worked example of the format reference, packed by the installed program.
mkdir "$work/pack"
printf abc > "$work/pack/a.txt"
: > "$work/pack/b.bin"
(cd "$work/pack" && "$prefix/bin/kvlpack" a.txt b.bin 2> err) || { cat "$work/pack/err"; fail "kvlpack failed"; }
printf '2 files, 3 bytes\n3\ta.txt\n0\tb.bin\nfirst file: ab c\n' > "$work/expected"

# run PROGRAM: its whole output, no message, and success.
run() {
  "$1" "$work/pack/out.kvl" > "$work/out" 2> "$work/err" || { cat "$work/err"; fail "$1 failed"; }
  [ ! -s "$work/err" ] || { cat "$work/err"; fail "$1 wrote to standard error"; }
  diff "$work/expected" "$work/out" || fail "$1 printed other lines"
}

# CMake finds the package in the prefix, and nowhere else.
"$cmake" -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "find_package failed"; }
grep -qxF "kvlpack_DIR:PATH=$prefix/$libdir/cmake/kvlpack" "$work/cmake/CMakeCache.txt" ||
  fail "kvlpack was not found in $prefix: $(grep kvlpack_DIR "$work/cmake/CMakeCache.txt")"
"$cmake" --build "$work/cmake" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the CMake build failed"; }
run "$work/cmake/consumer"

# pkg-config gives the prefix's directories and the library.
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs kvlpack) ||
  fail "pkg-config does not find kvlpack"
read -r -a flags <<< "$flags"
[ "${flags[*]}" = "-I$prefix/include -L$prefix/$libdir -lkvlreader" ] || fail "pkg-config gives other flags: ${flags[*]}"
"$cxx" -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror "$consumer/main.cpp" "${flags[@]}" -o "$work/pkg-config-consumer" ||
  fail "the build with pkg-config's flags failed"
run "$work/pkg-config-consumer"
echo "consumer test: a program built against the installed prefix by CMake and by pkg-config reads the pack"
