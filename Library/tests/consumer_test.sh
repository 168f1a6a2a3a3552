#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, as a user without root installs it,
# and uses the library there as users' programs do: the installed headers
# define no macro and compile in strict C and C++; the shared library exports
# the interface alone and is named by its SONAME; a C99 program (main.c) and
# a C++ program without exceptions (main.cpp) are built against the static
# and the shared library, by CMake's find_package(kvlpack) and by pkg-config's
# flags for kvlpack, each reading a pack that the installed kvlpack wrote and
# printing exactly the expected lines, then writing its entries again, from
# memory and from the files, each pack it writes the very bytes kvlpack
# wrote; and the Python package's tests pass over the installed shared
# library, loaded by its path, and the installed kvlpack.
set -euo pipefail
cmake=$1    # the cmake that configured the build
build=$2    # the build directory to install
cxx=$3      # the compiler that built it
libdir=$4   # CMAKE_INSTALL_LIBDIR, relative to the prefix
consumer=$(cd "$(dirname "$0")/consumer" && pwd)
python=$(cd "$(dirname "$0")/../../Python" && pwd)
cc=gcc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
prefix="$work/prefix"
lib="$prefix/$libdir"

fail() {
  echo "consumer test: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log"; fail "the build does not install"; }

# The installed headers are the two of the interface; the programs' own
# pack_format.h stays theirs.
diff <(cd "$prefix/include" && find . | sort) <(printf '%s\n' . ./kvlpack ./kvlpack/kvlpack.h ./kvlpack/kvlpack.hpp) ||
  fail "the installed headers are not kvlpack/kvlpack.h and kvlpack/kvlpack.hpp alone"

# No installed header defines a macro: the macros seen after including one
# are those of the standard headers it includes, alone.
# headers NAME...: the lines that include each named header.
headers() {
  printf '#include <%s>\n' "$@"
}
# same_macros WHAT COMPILER LANGUAGE STANDARD-HEADERS HEADER: the macros
# defined after including HEADER are those of its standard headers alone.
same_macros() {
  local expected actual
  expected=$(headers $4 | "$2" -std="$3" -x "${3%%[0-9]*}" -dM -E - | LC_ALL=C sort) ||
    fail "$2 does not preprocess $4"
  actual=$(headers "$5" | "$2" -std="$3" -x "${3%%[0-9]*}" -I"$prefix/include" -dM -E - | LC_ALL=C sort) ||
    fail "$2 does not preprocess <$5>"
  [ -n "$expected" ] || fail "no macro found in $4"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || fail "<$5> defines macros in $1"
}
same_macros C "$cc" c99 "stddef.h stdint.h" kvlpack/kvlpack.h
same_macros C++ "$cxx" c++17 "stddef.h stdint.h" kvlpack/kvlpack.h
same_macros C++ "$cxx" c++17 "cstddef cstdint string_view stddef.h stdint.h" kvlpack/kvlpack.hpp

# The shared library is found by its SONAME and exports the interface alone:
# the C functions kvl_* (every one the header declares) and the C++ ones in
# namespace kvlpack.
[ -f "$lib/libkvlpack.so.1" ] && [ -L "$lib/libkvlpack.so" ] || fail "libkvlpack.so.1 and its link are not installed"
soname=$(readelf -d "$lib/libkvlpack.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = libkvlpack.so.1 ] || fail "the SONAME of libkvlpack.so.1 is '$soname'"
exported=$(nm -D --defined-only "$lib/libkvlpack.so.1" | awk '{print $3}' | c++filt | LC_ALL=C sort)
extra=$(grep -v -e '^kvl_[a-z_]*$' -e '^kvlpack::' <<< "$exported" || true)
[ -z "$extra" ] || fail "libkvlpack.so.1 exports more than the interface:"$'\n'"$extra"
declared=$(sed -n 's/^[a-z][^(]*[ *]\(kvl_[a-z_]*\)(.*/\1/p' "$prefix/include/kvlpack/kvlpack.h" | LC_ALL=C sort)
[ "$(grep -c . <<< "$declared")" -gt 0 ] || fail "no function found in kvlpack.h"
diff <(printf '%s\n' "$declared" 'kvlpack::FindPrevious(kvl_pack const*, unsigned long)' | LC_ALL=C sort) \
     <(printf '%s\n' "$exported") || fail "libkvlpack.so.1 does not export each function of the interface once"

# The pack: the format reference's worked example, a file of every byte
# value, and a name stored twice, packed by the installed program.
mkdir -p "$work/pack/sub"
printf abc > "$work/pack/a.txt"
: > "$work/pack/b.bin"
for i in 1 2 3 4; do
  printf "$(printf '\\%03o' $(seq 0 255))"
done > "$work/pack/sub/c.bin"
(cd "$work/pack" && "$prefix/bin/kvlpack" a.txt b.bin sub/c.bin a.txt 2> err) ||
  { cat "$work/pack/err"; fail "kvlpack failed"; }
pairs=(a.txt "$work/pack/a.txt" b.bin "$work/pack/b.bin" sub/c.bin "$work/pack/sub/c.bin" no/such /dev/null)
same="the view and the read are the file's; a read past the end fails"
printf '%s\n' "4 entries" $'3\ta.txt' $'0\tb.bin' $'1024\tsub/c.bin' $'3\ta.txt' "a.txt: entry 3, 3 bytes, $same" \
  "b.bin: entry 1, 0 bytes, $same" "sub/c.bin: entry 2, 1024 bytes, $same" "no/such: not found" > "$work/expected"
written="4 entries, 4 of 4 names found where the pack has them"
printf '%s\n' "from-memory.kvl: written from memory, $written" "from-files.kvl: written from files, $written" \
  > "$work/expected-written"
# The C++ program tells the earlier entries of a name too.
sed '/^a\.txt: entry 3/a a.txt: also entry 0' "$work/expected" > "$work/expected-cpp"
cat "$work/expected-written" >> "$work/expected-cpp"
cat "$work/expected" "$work/expected-written" > "$work/expected-c"

# run EXPECTED PROGRAM...: its whole output, no message, and success; run in
# the folder of the packed files, where the C and C++ programs find the files
# to write again and leave what they wrote, which must be kvlpack's bytes.
run() {
  (cd "$work/pack" && "${@:2}" "$work/pack/out.kvl" "${pairs[@]}") > "$work/out" 2> "$work/err" ||
    { cat "$work/err"; fail "$* failed"; }
  [ ! -s "$work/err" ] || { cat "$work/err"; fail "$* wrote to standard error"; }
  diff "$1" "$work/out" || fail "$* printed other lines"
  local written
  for written in from-memory.kvl from-files.kvl; do
    [ ! -e "$work/pack/$written" ] || cmp "$work/pack/out.kvl" "$work/pack/$written" ||
      fail "$* wrote $written other than kvlpack wrote the pack"
    rm -f "$work/pack/$written"
  done
}
# linked PROGRAM static|shared: whether the program loads the shared library.
linked() {
  local needed
  needed=$(readelf -d "$1" | grep -c 'NEEDED.*\[libkvlpack\.so\.1\]' || true)
  if [ "$2" = shared ]; then
    [ "$needed" -eq 1 ] || fail "$1 does not load libkvlpack.so.1"
  else
    [ "$needed" -eq 0 ] || fail "$1 loads libkvlpack.so.1 where it links the static library"
  fi
}

# CMake finds the package in the prefix, and nowhere else, with both
# libraries, by their names and by their old names.
for target in kvlpack::kvlpack kvlpack::kvlpack_shared kvlpack::reader kvlpack::reader_shared; do
  kind=static
  [ "${target%_shared}" = "$target" ] || kind=shared
  dir="$work/cmake-${target#kvlpack::}"
  "$cmake" -S "$consumer" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DKVLPACK_TARGET="$target" > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "find_package failed"; }
  grep -qxF "kvlpack_DIR:PATH=$lib/cmake/kvlpack" "$dir/CMakeCache.txt" ||
    fail "kvlpack was not found in $prefix: $(grep kvlpack_DIR "$dir/CMakeCache.txt")"
  "$cmake" --build "$dir" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the CMake build with $target failed"; }
  linked "$dir/consumer_c" "$kind"
  linked "$dir/consumer_cpp" "$kind"
  run "$work/expected-c" "$dir/consumer_c"
  run "$work/expected-cpp" "$dir/consumer_cpp"
done

# pkg-config gives the prefix's directories and the library, and, for the
# static library, the C++ runtime that a C program's link lacks.
export PKG_CONFIG_PATH="$lib/pkgconfig"
read -r -a cflags <<< "$(pkg-config --cflags kvlpack)" || fail "pkg-config does not find kvlpack"
read -r -a libs <<< "$(pkg-config --libs kvlpack)"
read -r -a static <<< "$(pkg-config --static --libs kvlpack)"
[ "${cflags[*]} ${libs[*]}" = "-I$prefix/include -L$lib -lkvlpack" ] ||
  fail "pkg-config gives other flags: ${cflags[*]} ${libs[*]}"
[ "${static[*]}" = "-L$lib -lkvlpack -lstdc++" ] || fail "pkg-config --static gives other flags: ${static[*]}"
# The shared library is the one -lkvlpack finds; the static one is asked for.
static=("${static[@]/#-lkvlpack/-Wl,-Bstatic -lkvlpack -Wl,-Bdynamic}")
read -r -a static <<< "${static[*]}"
c_flags=(-std=c99 -O2 -Wall -Wextra -pedantic -Werror)
cxx_flags=(-std=c++17 -O2 -fno-exceptions -fno-rtti -Wall -Wextra -Wpedantic -Werror)
"$cc" "${c_flags[@]}" -x c "$consumer/main.c" "${cflags[@]}" "${libs[@]}" -Wl,-rpath,"$lib" -o "$work/pc-c-shared" ||
  fail "the C build with pkg-config's flags failed"
"$cc" "${c_flags[@]}" -x c "$consumer/main.c" "${cflags[@]}" "${static[@]}" -o "$work/pc-c-static" ||
  fail "the C build with pkg-config's flags for the static library failed"
"$cxx" "${cxx_flags[@]}" "$consumer/main.cpp" "${cflags[@]}" "${libs[@]}" -Wl,-rpath,"$lib" -o "$work/pc-cpp-shared" ||
  fail "the C++ build with pkg-config's flags failed"
"$cxx" "${cxx_flags[@]}" "$consumer/main.cpp" "${cflags[@]}" "${static[@]}" -o "$work/pc-cpp-static" ||
  fail "the C++ build with pkg-config's flags for the static library failed"
for kind in static shared; do
  linked "$work/pc-c-$kind" "$kind"
  linked "$work/pc-cpp-$kind" "$kind"
  run "$work/expected-c" "$work/pc-c-$kind"
  run "$work/expected-cpp" "$work/pc-cpp-$kind"
done

# The Python package over the installed library: its tests read and write
# packs, and compare the bytes with the installed kvlpack's.
KVLPACK_LIBRARY="$lib/libkvlpack.so.1" KVLPACK_PROGRAM="$prefix/bin/kvlpack" PYTHONPATH="$python" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp="$work/pytest" \
  "$python/tests" > "$work/pytest.log" 2>&1 || { cat "$work/pytest.log"; fail "the Python package's tests failed"; }

echo "consumer test: the installed headers define no macro, libkvlpack.so.1 exports the interface alone, and C and C++"
echo "programs built against the static and the shared library by CMake and by pkg-config read the pack and write"
echo "kvlpack's bytes again, and the"
echo "Python package's tests pass over the installed libkvlpack.so.1"
