#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Exits 0 when the 64-bit Mach-O program named by the argument carries an
# ad-hoc code signature that covers every byte before it, with each page's
# hash matching the page: what macOS checks before it runs an arm64 program.
import hashlib
import struct
import sys

LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def fail(reason):
    print(f"{sys.argv[1]}: {reason}")
    sys.exit(1)


data = open(sys.argv[1], "rb").read()
magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<8I", data, 0)
if magic != 0xFEEDFACF:
    fail("not a 64-bit Mach-O file")
offset, signature = 32, None
for _ in range(ncmds):
    cmd, cmdsize = struct.unpack_from("<2I", data, offset)
    if cmd == LC_CODE_SIGNATURE:
        signature = struct.unpack_from("<2I", data, offset + 8)
    offset += cmdsize
if signature is None:
    fail("no code signature")
dataoff, datasize = signature
blob_magic, _, count = struct.unpack_from(">3I", data, dataoff)
if blob_magic != CSMAGIC_EMBEDDED_SIGNATURE:
    fail("the signature is not an embedded signature")
directories = 0
for i in range(count):
    _, blob = struct.unpack_from(">2I", data, dataoff + 12 + 8 * i)
    at = dataoff + blob
    cd_magic, _, _, flags, hash_offset, _, _, code_slots, code_limit = struct.unpack_from(">9I", data, at)
    if cd_magic != CSMAGIC_CODEDIRECTORY:
        continue
    directories += 1
    hash_size, hash_type, _, page_log2 = struct.unpack_from(">4B", data, at + 36)
    page = 1 << page_log2
    if not flags & CS_ADHOC:
        fail("the signature is not ad hoc")
    if code_limit != dataoff or code_slots != (code_limit + page - 1) // page:
        fail("the signature does not cover every byte before it")
    for slot in range(code_slots):
        chunk = data[slot * page:min((slot + 1) * page, code_limit)]
        want = data[at + hash_offset + slot * hash_size:at + hash_offset + (slot + 1) * hash_size]
        if HASHES[hash_type](chunk).digest()[:hash_size] != want:
            fail(f"page {slot} does not match its hash")
if directories == 0:
    fail("the signature has no code directory")
