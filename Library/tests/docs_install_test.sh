#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs what docs/library.md tells a user to type to build against the
# installed library, taken from the doc as it is written: the blocks that
# follow its "<!-- the install test runs this block: NAME -->" lines, and its
# C loader, found by its heading. Each is run by bash, with HOME in a
# temporary folder, so that the doc's prefix under HOME is one too:
#   - a full install (static and shared): the C loader built by pkg-config
#     against the shared library, run by its rpath; and built against the
#     static library by the doc's line for where both are installed;
#   - an install of everything but the shared library: the C loader built by pkg-config --static, and by the doc's
#     CMake project through CMAKE_PREFIX_PATH.
# Each program reads a pack that the installed kvlpack wrote and must print
# exactly the expected bytes.
set -euo pipefail
cmake=$1    # the cmake that configured the build
build=$2    # the build directory to install
libdir=$3   # CMAKE_INSTALL_LIBDIR, relative to the prefix
doc="$(cd "$(dirname "$0")/../.." && pwd)/docs/library.md"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Messages go to standard error, since some come from inside $(...).
fail() {
  echo "library docs test: $*" >&2
  exit 1
}

# The doc's commands name the library's folder as lib, the folder of this
# build where it is.
if [ "$libdir" != lib ]; then
  echo "library docs test: skipped, the doc's commands name lib and this build installs into $libdir"
  exit 77
fi

# block NAME: the fenced block right below the doc's marker line for NAME.
block() {
  local text
  text=$(awk -v marker="<!-- the install test runs this block: $1 -->" '
    $0 == marker { getline; if ($0 !~ /^```/) exit; inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$doc")
  [ -n "$text" ] || fail "library.md has no block below its marker for $1"
  printf '%s\n' "$text"
}
install=$(block install)
environment=$(block environment)
cmake_lists=$(block CMakeLists.txt)
cmake_build=$(block cmake)
shared=$(block shared)
static=$(block static)
static_both=$(block "static, where both are installed")
loader=$(awk '
  $0 == "## A loader in C (find, then view)" { heading = 1; next }
  heading && /^## / { exit }
  heading && /^```c$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$doc")
[ -n "$loader" ] || fail "library.md has no C loader under its heading"
prefix_line=$(grep -x 'prefix=.*' <<< "$install") || fail "the doc's install block sets no prefix"

# doc HOME DIR SCRIPT: SCRIPT run by bash in DIR, as a user's shell runs it,
# with HOME set. The test sets nothing else that tells where the library is:
# what the environment it inherits names for pkg-config, the compiler, the
# loader or CMake is taken out, so that the doc's own lines alone can make
# the programs build and run. That is the point of this test.
doc() {
  (cd "$2" && env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR -u LD_LIBRARY_PATH -u LIBRARY_PATH -u CPATH \
                  -u C_INCLUDE_PATH -u CMAKE_PREFIX_PATH HOME="$1" bash -euo pipefail -c "$3")
}

# user NAME: a fresh HOME for NAME with a folder app/ holding the doc's C
# loader as app.c; prints the doc's prefix there, which must lie under HOME.
user() {
  local home="$work/$1" prefix
  mkdir -p "$home/app"
  printf '%s\n' "$loader" > "$home/app/app.c"
  # shellcheck disable=SC2016 # $prefix is the doc's, read by the doc's shell.
  prefix=$(doc "$home" "$home" "$prefix_line"$'\n''printf "%s\n" "$prefix"')
  case $prefix in
    "$home"/*) printf '%s\n' "$prefix" ;;
    *) fail "the doc's prefix, $prefix, is not under HOME" ;;
  esac
}

# pack HOME PREFIX: HOME/app/out.kvl, written by the installed kvlpack, with
# two entries of other bytes; the files packed are removed, so that only the
# pack holds them.
pack() {
  (cd "$1/app" && printf 'not this one\n' > notes.txt && printf 'Hello, world\n' > hello.txt &&
   "$2/bin/kvlpack" notes.txt hello.txt 2> kvlpack.err && rm notes.txt hello.txt kvlpack.err) ||
    fail "the installed kvlpack did not pack: $(cat "$1/app/kvlpack.err")"
}
printf 'Hello, world\n' > "$work/expected"

# linked HOME PROGRAM static|shared: PROGRAM, in HOME/app, is linked with
# the library named.
linked() {
  local needed
  needed=$(readelf -d "$1/app/$2" | grep -c 'NEEDED.*\[libkvlpack\.so\.1\]' || true)
  [ "$needed" -eq "$([ "$3" = shared ] && echo 1 || echo 0)" ] || fail "$2 is not linked with the $3 library"
}

# run HOME PROGRAM static|shared: PROGRAM, linked with the library named,
# reads the pack as the doc's run line does, from HOME/app, and prints the
# entry's bytes alone.
run() {
  linked "$@"
  doc "$1" "$1/app" "$2 out.kvl hello.txt" > "$work/out" 2> "$work/err" || { cat "$work/err"; fail "$2 failed"; }
  [ ! -s "$work/err" ] || { cat "$work/err"; fail "$2 wrote to standard error"; }
  diff "$work/expected" "$work/out" || fail "$2 printed other bytes"
}

# A full install, by the doc's lines, from a source tree whose build is this
# one.
mkdir "$work/source"
ln -s "$build" "$work/source/build"
full=$(user full)
doc "$work/full" "$work/source" "$install" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the doc's install failed"; }
if [ ! -f "$full/lib/libkvlpack.so.1" ] || [ ! -f "$full/lib/libkvlpack.a" ]; then
  fail "the doc's install did not put both libraries in $full/lib"
fi
pack "$work/full" "$full"
# pkg-config finds the prefix's kvlpack.pc, and no other.
found=$(doc "$work/full" "$work/full/app" "$prefix_line"$'\n'"$environment"$'\n''pkg-config --variable=prefix kvlpack') ||
  fail "pkg-config does not find kvlpack with the doc's environment"
[ "$found" = "$full" ] || fail "pkg-config finds kvlpack in $found"
# The shared block builds the program and runs it, printing the entry alone;
# the program loads the prefix's library, by its rpath.
doc "$work/full" "$work/full/app" "$prefix_line"$'\n'"$environment"$'\n'"$shared" > "$work/out" 2> "$work/err" ||
  { cat "$work/err"; fail "the doc's shared build and run failed"; }
diff "$work/expected" "$work/out" || fail "the doc's shared block printed other bytes"
linked "$work/full" ./app shared
loads=$(doc "$work/full" "$work/full/app" 'ldd ./app') || fail "ldd does not read ./app"
grep -qF "libkvlpack.so.1 => $full/lib/libkvlpack.so.1 " <<< "$loads" ||
  fail "./app does not load $full/lib/libkvlpack.so.1:"$'\n'"$loads"
doc "$work/full" "$work/full/app" "$prefix_line"$'\n'"$environment"$'\n'"$static_both" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the doc's static build where both are installed failed"; }
run "$work/full" ./app static

# The static library alone: the programs (the install component
# Unspecified) and what programs are built against but the shared library's
# parts (dev), without the shared library (shared) and its link and CMake
# targets (shared-dev).
static_only=$(user static)
for component in Unspecified dev; do
  "$cmake" --install "$build" --prefix "$static_only" --component "$component" > "$work/install.log" ||
    { cat "$work/install.log"; fail "the build does not install without its shared library"; }
done
if [ ! -f "$static_only/lib/libkvlpack.a" ] || [ -e "$static_only/lib/libkvlpack.so" ]; then
  fail "the install without the shared library does not hold the static library alone"
fi
pack "$work/static" "$static_only"
doc "$work/static" "$work/static/app" "$prefix_line"$'\n'"$environment"$'\n'"$static" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the doc's static build failed"; }
run "$work/static" ./app static
printf '%s\n' "$cmake_lists" > "$work/static/app/CMakeLists.txt"
doc "$work/static" "$work/static/app" "$prefix_line"$'\n'"$environment"$'\n'"$cmake_build" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the doc's CMake build failed"; }
grep -qxF "kvlpack_DIR:PATH=$static_only/lib/cmake/kvlpack" "$work/static/app/build/CMakeCache.txt" ||
  fail "CMake found kvlpack elsewhere: $(grep kvlpack_DIR "$work/static/app/build/CMakeCache.txt")"
run "$work/static" build/app static

echo "library docs test: the doc's install, environment and builds, against the shared library and the static one,"
echo "with both installed and with the static one alone, give programs that read the pack"
