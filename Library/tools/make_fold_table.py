#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes Library/src/name_fold_table.inc, the table FoldComponent folds
the characters above ASCII with, from the Unicode data of the Python that
runs it:

    python3 Library/tools/make_fold_table.py > Library/src/name_fold_table.inc

Each character is given the key that every name a case-insensitive file
system may take for it also gets: ASCII in it with letters in lower case, nothing for a
combining mark or a default-ignorable character, and the byte 0x80 (several
in a row count as one) for any other character, a letter of another script
among them. A character's key is the key of what it becomes under each of
the foldings file systems apply (canonical decomposition, full and simple
case folding, upper and lower case; ext4's casefold, NTFS's upcase table,
APFS), and of every character that becomes it: so "\u017f" is "s", the
Kelvin sign "k", "\u00df" and "\u1e9e" "ss", "\u00e9" and "e\u0301" "e", the
dotless i "i" (NTFS upper-cases it to I). Two names one file system takes for
one file then have one key; two names that merely share a key cost a
parallel extraction some speed, never its result. The script checks that
every folding of every character keeps its key, and fails otherwise.
"""
import sys
import unicodedata

MARK = "\x80"

# Default_Ignorable_Code_Point: characters a file system may drop when it
# compares names.
IGNORABLE = [(0x00AD, 0x00AD), (0x034F, 0x034F), (0x061C, 0x061C), (0x115F, 0x1160), (0x17B4, 0x17B5),
             (0x180B, 0x180F), (0x200B, 0x200F), (0x202A, 0x202E), (0x2060, 0x206F), (0x3164, 0x3164),
             (0xFE00, 0xFE0F), (0xFEFF, 0xFEFF), (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3),
             (0x1D173, 0x1D17A), (0xE0000, 0xE0FFF)]


def ignorable(point):
    return any(first <= point <= last for first, last in IGNORABLE)


def nfd(text):
    return unicodedata.normalize("NFD", text)


def foldings(char):
    """What file systems may turn char into before they compare."""
    results = (char.lower(), char.upper(), char.casefold(), char.title(), nfd(char),
               unicodedata.normalize("NFC", char), nfd(char.casefold()), nfd(nfd(char).casefold()))
    return [text for text in results if text != char]


def collapse(key):
    out = []
    for byte in key:
        if not (byte == MARK and out and out[-1] == MARK):
            out.append(byte)
    return "".join(out)


def main():
    points = [point for point in range(0x80, 0x110000) if not 0xD800 <= point <= 0xDFFF]
    keys = {}

    def key_of(text):
        out = []
        for char in text:
            point = ord(char)
            out.append(char.lower() if point < 0x80 else keys.get(point, MARK))
        return collapse("".join(out))

    # Fixed points of the folding: ignorables and marks key to nothing.
    for point in points:
        char = chr(point)
        if ignorable(point):
            keys[point] = ""
        elif nfd(nfd(char).casefold()) == char:
            keys[point] = "" if unicodedata.combining(char) else MARK
    # The rest take the key of what they fold to; where foldings disagree
    # (the dotless i keys to nothing on its own, to "i" through its upper
    # case), the key that holds the most ASCII wins, until nothing changes.
    for _ in range(10):
        changed = False
        for point in points:
            if ignorable(point):
                continue
            char = chr(point)
            values = {key_of(text) for text in foldings(char)}
            if point in keys:
                values.add(keys[point])
            letters = [value for value in values if value.replace(MARK, "")]
            if letters:
                new = max(letters, key=lambda value: (len(value.replace(MARK, "")), value))
            else:
                new = MARK if MARK in values else ""
            if keys.get(point) != new:
                keys[point] = new
                changed = True
        if not changed:
            break

    failures = []
    for point in points:
        char = chr(point)
        key = keys.get(point, MARK)
        failures += ["U+%04X keys %r, its folding %r keys %r" % (point, key, text, key_of(text))
                     for text in foldings(char) if key_of(text) != key]
        if unicodedata.combining(char) and key.replace(MARK, ""):
            failures.append("U+%04X is a combining mark with letters in its key" % point)
        if len(key) > len(char.encode("utf-8")):
            failures.append("U+%04X has a key longer than its UTF-8" % point)
        if any(not (" " <= byte <= "~" and byte not in "/\\" and not "A" <= byte <= "Z" or byte == MARK) for byte in key):
            failures.append("U+%04X has a key of other than printable ASCII without capitals or separators, and 0x80" % point)
    if failures:
        sys.exit("\n".join(failures[:40]))

    ranges = []
    for point in points:
        key = keys.get(point, MARK)
        if key == MARK:
            continue
        if ranges and ranges[-1][1] == point - 1 and ranges[-1][2] == key:
            ranges[-1][1] = point
        else:
            ranges.append([point, point, key])

    def literal(key):
        # A hexadecimal digit right after \x80 would join the escape: the
        # string is broken there.
        text = "".join('\\x80" "' if byte == MARK else "\\" + byte if byte in '"?' else byte for byte in key)
        return '"' + text.removesuffix('" "') + '"'

    print("// SPDX-License-Identifier: MIT")
    print("// Made by Library/tools/make_fold_table.py from Unicode %s; do not edit." % unicodedata.unidata_version)
    print("// Each row: the first and last character of a run, and the key of each.")
    for first, last, key in ranges:
        print("{0x%04X, 0x%04X, %s}," % (first, last, literal(key)))


if __name__ == "__main__":
    main()
