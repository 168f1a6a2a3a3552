#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes packs.txt beside this script: the vectors that the library's tests
# (vectors_test.cpp) and the JavaScript package's tests both check. They are
# the packs of the reader's case tables (reader_test.cpp), written byte by
# byte here, and every pack of the fuzz target's seed corpus, each with the
# verdict and the exact reason or entries written out by hand below. The
# file is committed; run this again only to change it.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "..", "fuzz", "corpus")


def header(arch=32, data_addr=10, content_addr=None, count=0, files_size=0, list_addr=16):
    if content_addr is None:
        content_addr = 20 + 136 * count
    return struct.pack("<HIIHII", arch, data_addr, content_addr, count, files_size, list_addr)


def entry(name, size, offset):
    return name + b"\0" * (128 - len(name)) + struct.pack("<II", size, offset)


def worked():
    return header(count=2, files_size=3) + entry(b"a.txt", 3, 0) + entry(b"b.bin", 0, 3) + b"abc"


def changed(at, new):
    w = worked()
    return w[:at] + new + w[at + len(new):]


def ok(*entries):
    return "ok" + "".join("\t%s:%d" % (name.hex(), size) for name, size in entries)


def bad(text):
    return "not a pack: " + text


W = [(b"a.txt", 3), (b"b.bin", 0)]

# The reader's case tables: (name, pack, verdict).
table = [
    ("worked example", worked(), ok(*W)),
    ("names of 128 and 127 bytes", header(count=2, files_size=1) + entry(b"n" * 128, 1, 0) +
     entry(b"m" * 127, 0, 1) + b"x", ok((b"n" * 128, 1), (b"m" * 127, 0))),
    ("duplicate names", header(count=3, files_size=2) + entry(b"same", 0, 0) + entry(b"same", 2, 0) +
     entry(b"same", 0, 2) + b"zz", ok((b"same", 0), (b"same", 2), (b"same", 0))),
    ("empty files", header(count=2) + entry(b"e1", 0, 0) + entry(b"e2", 0, 0), ok((b"e1", 0), (b"e2", 0))),
    ("zero entries", header(), ok()),
    ("Arch", changed(0, struct.pack("<H", 33)), bad("Arch at offset 0 is 33, must be 32")),
    ("Arch, high byte", changed(0, struct.pack("<H", 0x120)), bad("Arch at offset 0 is 288, must be 32")),
    ("FilesDataAddr", changed(2, struct.pack("<I", 11)), bad("FilesDataAddr at offset 2 is 11, must be 10")),
    ("FilesDataAddr, high byte", changed(2, struct.pack("<I", 0x0100000A)),
     bad("FilesDataAddr at offset 2 is 16777226, must be 10")),
    ("FilesContentAddr", changed(6, struct.pack("<I", 291)), bad("FilesContentAddr at offset 6 is 291, must be 292")),
    ("FileListAddr", changed(16, struct.pack("<I", 20)), bad("FileListAddr at offset 16 is 20, must be 16")),
    ("FilesCount, alone", changed(10, struct.pack("<H", 1)), bad("FilesContentAddr at offset 6 is 292, must be 156")),
    ("FilesCount, with FilesContentAddr", changed(6, struct.pack("<IH", 156, 1)),
     bad("the file is 295 bytes long, FilesCount 1 and FilesSize 3 make 159")),
    ("FilesSize", changed(12, struct.pack("<I", 4)), bad("the file is 295 bytes long, FilesCount 2 and FilesSize 4 make 296")),
    ("FilesSize, high byte", changed(12, struct.pack("<I", 0x01000003)),
     bad("the file is 295 bytes long, FilesCount 2 and FilesSize 16777219 make 16777511")),
    ("0 bytes", b"", bad("the file is 0 bytes long, shorter than the 20-byte header")),
    ("1 byte", worked()[:1], bad("the file is 1 bytes long, shorter than the 20-byte header")),
    ("19 bytes", worked()[:19], bad("the file is 19 bytes long, shorter than the 20-byte header")),
    ("a byte too few", worked()[:294], bad("the file is 294 bytes long, FilesCount 2 and FilesSize 3 make 295")),
    ("a byte too many", worked() + b"d", bad("the file is 296 bytes long, FilesCount 2 and FilesSize 3 make 295")),
    ("a gap", changed(156 + 132, struct.pack("<I", 4)), bad("entry 1 at offset 156 has Offset 4, must be 3")),
    ("an overlap", changed(156 + 132, struct.pack("<I", 2)), bad("entry 1 at offset 156 has Offset 2, must be 3")),
    ("entry 0 not at 0", changed(20 + 132, struct.pack("<I", 1)), bad("entry 0 at offset 20 has Offset 1, must be 0")),
    ("an empty name", changed(156, b"\0"), bad("entry 1 at offset 156 has an empty FileName")),
    ("a byte after the name", changed(26, b"x"),
     bad("entry 0 at offset 20 has a byte after the end of its FileName, at offset 26")),
    ("a byte at the field's end", changed(156 + 127, b"\1"),
     bad("entry 1 at offset 156 has a byte after the end of its FileName, at offset 283")),
    ("a size past the content", changed(156 + 128, struct.pack("<I", 5)),
     bad("the entries' sizes add up to 8, FilesSize at offset 12 is 3")),
    ("a size past the next entry", changed(20 + 128, struct.pack("<I", 4)),
     bad("entry 1 at offset 156 has Offset 3, must be 4")),
    ("sizes past 4 GiB", header(count=3, files_size=2) + entry(b"a", 0x55555556, 0) +
     entry(b"b", 0x55555556, 0x55555556) + entry(b"c", 0x55555556, 0xAAAAAAAC) + b"cc",
     bad("the entries' sizes add up to 4294967298, FilesSize at offset 12 is 2")),
    ("65,535 entries claimed by 20 bytes", header(count=65535),
     bad("the file is 20 bytes long, FilesCount 65535 and FilesSize 0 make 8912780")),
]

# The seed corpus: each file's verdict.
seeds = {
    "bad_arch": bad("Arch at offset 0 is 33, must be 32"),
    "bad_byte_after_name": bad("entry 0 at offset 20 has a byte after the end of its FileName, at offset 26"),
    "bad_byte_too_few": bad("the file is 294 bytes long, FilesCount 2 and FilesSize 3 make 295"),
    "bad_byte_too_many": bad("the file is 296 bytes long, FilesCount 2 and FilesSize 3 make 295"),
    "bad_count_65535_in_20_bytes": bad("the file is 20 bytes long, FilesCount 65535 and FilesSize 0 make 8912780"),
    "bad_empty_name": bad("entry 1 at offset 156 has an empty FileName"),
    "bad_file_list_addr": bad("FileListAddr at offset 16 is 20, must be 16"),
    "bad_files_content_addr": bad("FilesContentAddr at offset 6 is 291, must be 292"),
    "bad_files_count": bad("FilesContentAddr at offset 6 is 292, must be 156"),
    "bad_files_count_and_content_addr": bad("the file is 295 bytes long, FilesCount 1 and FilesSize 3 make 159"),
    "bad_files_data_addr": bad("FilesDataAddr at offset 2 is 11, must be 10"),
    "bad_files_size": bad("the file is 295 bytes long, FilesCount 2 and FilesSize 4 make 296"),
    "bad_first_offset": bad("entry 0 at offset 20 has Offset 1, must be 0"),
    "bad_gap": bad("entry 1 at offset 156 has Offset 4, must be 3"),
    "bad_length_0": bad("the file is 0 bytes long, shorter than the 20-byte header"),
    "bad_length_1": bad("the file is 1 bytes long, shorter than the 20-byte header"),
    "bad_length_19": bad("the file is 19 bytes long, shorter than the 20-byte header"),
    "bad_overlap": bad("entry 1 at offset 156 has Offset 2, must be 3"),
    "bad_size_past_content": bad("the entries' sizes add up to 8, FilesSize at offset 12 is 3"),
    "bad_sizes_past_4gib": bad("the entries' sizes add up to 4294967298, FilesSize at offset 12 is 2"),
    # two name lists of the extraction checks, whose first bytes ("d/", "a\n") are no Arch of 32
    "names-that-fold": bad("Arch at offset 0 is 12132, must be 32"),
    "names-that-touch": bad("Arch at offset 0 is 2657, must be 32"),
    "ok_content_past_255": ok((b"big", 260), (b"after", 1)),
    "ok_duplicates": ok((b"same", 2), (b"same", 0), (b"same", 1)),
    "ok_empty_files": ok((b"e1", 0), (b"e2", 0), (b"e3", 0)),
    "ok_escaped_names": ok((b"line\nbreak", 1), (b"tab\tand\\back", 2), (b"\x7f\x01\xff", 0)),
    "ok_folders_and_cases": ok((b"Sprites\\Hero.PNG", 1), (b"sprites/hero.png", 0), (b"a", 1), (b"a/b", 1),
                               (b"./sounds//bang.wav", 0), (b"empty/", 0), (b"./", 0), (b"Deep\\er/est/x", 1),
                               (b"a\\B", 0)),
    "ok_name_128": ok((b"n" * 128, 1), (b"m" * 127, 0)),
    "ok_worked_example": ok(*W),
    "ok_zero_entries": ok(),
}

files = sorted(f[:-4] for f in os.listdir(corpus) if f.endswith(".kvl"))
assert files == sorted(seeds), "every seed has its verdict here, and no other"
lines = ["# SPDX-License-Identifier: MIT",
         "# Written by make_vectors.py: NAME, the pack in hexadecimal, then ok and NAMEHEX:SIZE of each entry,",
         "# or the reason the pack is refused; separated by tabs."]
for name, data, verdict in table:
    lines.append("\t".join(["table: " + name, data.hex(), verdict]))
for name in files:
    with open(os.path.join(corpus, name + ".kvl"), "rb") as f:
        lines.append("\t".join(["corpus: " + name, f.read().hex(), seeds[name]]))
with open(os.path.join(here, "packs.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
