#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the fuzz target's seed corpus (corpus/ beside this script): small
# packs written byte by byte here, independently of the encoder, each one
# accepted shape or one broken rule. The corpus is committed; run this again
# only to change it.
import os
import shutil
import struct


def header(arch=32, data_addr=10, content_addr=None, count=0, files_size=0, list_addr=16):
    if content_addr is None:
        content_addr = 20 + 136 * count
    return struct.pack("<HIIHII", arch, data_addr, content_addr, count, files_size, list_addr)


def entry(name, size, offset):
    assert len(name) <= 128
    return name + b"\0" * (128 - len(name)) + struct.pack("<II", size, offset)


def pack(files):
    """A valid pack of (name, content) pairs."""
    table, content = b"", b""
    for name, data in files:
        table += entry(name, len(data), len(content))
        content += data
    return header(count=len(files), files_size=len(content)) + table + content


def changed(data, at, new):
    return data[:at] + new + data[at + len(new):]


worked = pack([(b"a.txt", b"abc"), (b"b.bin", b"")])
assert len(worked) == 295

seeds = {
    "ok_worked_example": worked,
    "ok_name_128": pack([(b"n" * 128, b"x"), (b"m" * 127, b"")]),
    "ok_escaped_names": pack([(b"line\nbreak", b"1"), (b"tab\tand\\back", b"22"), (b"\x7f\x01\xff", b"")]),
    # sizes, offsets and FilesSize past 255, so that their second bytes count
    "ok_content_past_255": pack([(b"big", bytes(range(256)) + b"tail"), (b"after", b"y")]),
    "ok_empty_files": pack([(b"e1", b""), (b"e2", b""), (b"e3", b"")]),
    "ok_duplicates": pack([(b"same", b"ab"), (b"same", b""), (b"same", b"c")]),
    # names that lookups forgiving separators and case, and folders, meet
    "ok_folders_and_cases": pack([(b"Sprites\\Hero.PNG", b"h"), (b"sprites/hero.png", b""), (b"a", b"1"),
                                  (b"a/b", b"2"), (b"./sounds//bang.wav", b""), (b"empty/", b""), (b"./", b""),
                                  (b"Deep\\er/est/x", b"x"), (b"a\\B", b"")]),
    "ok_zero_entries": header(),
    "bad_arch": changed(worked, 0, struct.pack("<H", 33)),
    "bad_files_data_addr": changed(worked, 2, struct.pack("<I", 11)),
    "bad_files_content_addr": changed(worked, 6, struct.pack("<I", 291)),
    "bad_files_count": changed(worked, 10, struct.pack("<H", 1)),
    "bad_files_count_and_content_addr": changed(changed(worked, 10, struct.pack("<H", 1)), 6,
                                                struct.pack("<I", 156)),
    "bad_files_size": changed(worked, 12, struct.pack("<I", 4)),
    "bad_file_list_addr": changed(worked, 16, struct.pack("<I", 20)),
    "bad_length_0": b"",
    "bad_length_1": worked[:1],
    "bad_length_19": worked[:19],
    "bad_byte_too_few": worked[:-1],
    "bad_byte_too_many": worked + b"d",
    "bad_gap": changed(worked, 156 + 132, struct.pack("<I", 4)),
    "bad_overlap": changed(worked, 156 + 132, struct.pack("<I", 2)),
    "bad_first_offset": changed(worked, 20 + 132, struct.pack("<I", 1)),
    "bad_empty_name": changed(worked, 156, b"\0"),
    "bad_byte_after_name": changed(worked, 20 + 6, b"x"),
    "bad_size_past_content": changed(worked, 156 + 128, struct.pack("<I", 5)),
    "bad_sizes_past_4gib": header(count=3, files_size=2) + entry(b"a", 0x55555556, 0) +
    entry(b"b", 0x55555556, 0x55555556) + entry(b"c", 0x55555556, 0xAAAAAAAC) + b"cc",
    "bad_count_65535_in_20_bytes": header(count=65535),
}

corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
shutil.rmtree(corpus, ignore_errors=True)
os.mkdir(corpus)
for name, data in seeds.items():
    with open(os.path.join(corpus, name + ".kvl"), "wb") as f:
        f.write(data)
