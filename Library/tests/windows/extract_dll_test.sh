#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Windows user's C program extracts through kvlpack.dll's kvl_extract
# (Library/tests/extract_tool.c, put beside a copy of the DLL) exactly as
# kvlunpack.exe does: a pack that kvlpack.exe made of a Windows user's names,
# whole and by a folder's name, into a folder where one file is already
# there, with one worker and with eight. The files made, standard output
# (-v: each path), standard error and the exit status must be the program's.
set -euo pipefail
run=$1       # how a Windows program is run here: wine in the build's prefix
kvlpack=$2   # kvlpack.exe
kvlunpack=$3 # kvlunpack.exe
dll=$4       # kvlpack.dll
tool=$5      # the C program over the DLL

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "extract test: $*"
  exit 1
}

mkdir -p "$work/app" "$work/pack/Sprites/Sub" "$work/pack/Sounds"
cp "$dll" "$tool" "$work/app/"
cd "$work/pack"
printf 'Read me\r\n' > 'Read Me.txt'
printf H > Sprites/Hero.PNG
: > Sprites/Sub/Tile.Png
printf BOOM > Sounds/Boom.WAV
"$run" "$kvlpack" 'Read Me.txt' 'Sprites\Hero.PNG' 'Sprites\Sub\Tile.Png' 'Sounds\Boom.WAV' > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "kvlpack.exe failed"; }

# Each run: a fresh folder with Sounds/Boom.WAV already there.
extract() { # WHERE PROGRAM ARGS...
  local where=$1
  shift
  mkdir -p "$work/$where/Sounds"
  printf old > "$work/$where/Sounds/Boom.WAV"
  local status=0
  "$run" "$@" > "$work/$where.out" 2> "$work/$where.err" || status=$?
  echo "$status" > "$work/$where.status"
}
for jobs in 1 8; do
  for names in "" "sprites" "Sounds\\"; do
    # shellcheck disable=SC2086  # no name, or one
    extract "kvlunpack" "$kvlunpack" -v -j "$jobs" -C ../kvlunpack out.kvl $names
    # shellcheck disable=SC2086
    extract "library" "$work/app/${tool##*/}" -v -j "$jobs" -C ../library out.kvl $names
    # kvlunpack.exe's standard output is binary, the C program's text.
    for where in kvlunpack library; do tr -d '\r' < "$work/$where.out" > "$work/$where.lines"; done
    for part in lines err status; do
      diff "$work/kvlunpack.$part" "$work/library.$part" ||
        fail "with -j $jobs ${names:+and $names }the library's $part is not kvlunpack.exe's"
    done
    diff -r "$work/kvlunpack" "$work/library" || fail "with -j $jobs ${names:+and $names }the files differ"
    [ -s "$work/kvlunpack.err" ] || fail "the file already there was not said"
    rm -rf "$work/kvlunpack" "$work/library"
  done
done
echo "extract test: a C program over kvlpack.dll extracted as kvlunpack.exe does"
