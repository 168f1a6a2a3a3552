#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Windows user's programs over kvlpack.dll: kvlpack.exe packs a tree as a
# Windows user names it (backslashes, mixed case, wildcards it expands
# itself, a name with a space), and a C program and a C++ program (loader.c,
# loader.cpp), linked through the import library and put beside a copy of
# kvlpack.dll as a user ships them, find its entries by lower-case names with
# '/', list its folders and tell why other files do not open. Each must print
# exactly the expected lines, which end in CR LF as Windows text does.
set -euo pipefail
version=$1 # the project's version, which kvl_version gives
run=$2     # how a Windows program is run here: wine in the build's prefix
kvlpack=$3 # kvlpack.exe
dll=$4     # kvlpack.dll
shift 4    # the programs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "loader test: $*"
  exit 1
}

mkdir -p "$work/app" "$work/pack/Sprites/Sub" "$work/pack/Sounds"
cp "$dll" "$@" "$work/app/"
cd "$work/pack"
printf 'Read me\r\n' > 'Read Me.txt'
printf H > Sprites/Hero.PNG
printf 'a map' > Sprites/Map.png
: > Sprites/Sub/Tile.Png
printf BOOM > Sounds/Boom.WAV
# *.png matches whatever the case, and leaves the folder Sub out; the matches
# come in name order.
"$run" "$kvlpack" 'Read Me.txt' 'Sprites\*.png' 'Sprites\Sub\*' 'Sounds\Boom.WAV' > "$work/log" 2>&1 ||
  { cat "$work/log"; fail "kvlpack.exe failed"; }

printf '%s\r\n' "kvlpack $version" \
  'missing.kvl: fault 1, no such file' \
  'Read Me.txt: fault 6, not a pack: the file is 9 bytes long, shorter than the 20-byte header' \
  'find read me.txt: entry 0, 9 bytes, stored as Read Me.txt; exactly so: 0; exactly as asked: -1' \
  'find sprites/hero.png: entry 1, 1 bytes, stored as Sprites\Hero.PNG; exactly so: 1; exactly as asked: -1' \
  'find sprites/map.png: entry 2, 5 bytes, stored as Sprites\Map.png; exactly so: 2; exactly as asked: -1' \
  'find sprites/sub/tile.png: entry 3, 0 bytes, stored as Sprites\Sub\Tile.Png; exactly so: 3; exactly as asked: -1' \
  'find sounds/boom.wav: entry 4, 4 bytes, stored as Sounds\Boom.WAV; exactly so: 4; exactly as asked: -1' \
  'find sounds/none.wav: none' \
  'list "": Read Me.txt, entry 0' \
  'list "": Sprites, a folder' \
  'list "": Sounds, a folder' \
  'list "": 3 visits' \
  'list "sprites": Sprites\Hero.PNG, entry 1' \
  'list "sprites": Sprites\Map.png, entry 2' \
  'list "sprites": Sprites\Sub, a folder' \
  'list "sprites": 3 visits' > "$work/expected"

for program in "$@"; do
  "$run" "$work/app/${program##*/}" missing.kvl 'Read Me.txt' out.kvl sprites 'read me.txt' sprites/hero.png \
    sprites/map.png sprites/sub/tile.png sounds/boom.wav sounds/none.wav > "$work/out" 2> "$work/err" ||
    { cat "$work/err"; fail "${program##*/} failed"; }
  diff "$work/expected" "$work/out" || fail "${program##*/} printed other lines"
done
echo "loader test: C and C++ programs beside kvlpack.dll found, listed and refused as expected"
