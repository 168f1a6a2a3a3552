# SPDX-License-Identifier: MIT
"""What the tests of the kvlpack package share: packs built from the format's
layout (docs/format.md), independently of the library, and the kvlpack
program that the writer's output is compared with.

Environment: KVLPACK_LIBRARY names the shared library under test (unless the
package carries its own); KVLPACK_PROGRAM the kvlpack program, for the tests
that compare bytes with what it writes.
"""
import os
import struct
from typing import List, Tuple

import pytest


def pack_bytes(entries: List[Tuple[bytes, bytes]]) -> bytes:
    """The whole pack of ENTRIES, (name, content) pairs in table order, laid
    out as docs/format.md says: the 20-byte header, a 136-byte table entry
    per file, then every content end to end."""
    count = len(entries)
    total = sum(len(data) for _, data in entries)
    out = [struct.pack("<HIIHII", 32, 10, 20 + 136 * count, count, total, 16)]
    offset = 0
    for name, data in entries:
        out.append(name.ljust(128, b"\0") + struct.pack("<II", len(data), offset))
        offset += len(data)
    out.extend(data for _, data in entries)
    return b"".join(out)


# Every byte value, four times: no byte is special in content.
EVERY_BYTE = bytes(range(256)) * 4

# A pack with what readers must get right: an empty entry, a name kept
# twice (lookups take the last), a name that is not UTF-8, a name of UTF-8,
# and a name of the full 128 bytes, stored without a zero after it.
ENTRIES = [
    (b"a.txt", b"abc"),
    (b"b.bin", b""),
    (b"sub/c.bin", EVERY_BYTE),
    (b"\xff.bin", b"not utf-8"),
    ("caf\u00e9/\u732b.txt".encode(), b"utf-8"),
    (b"n" * 128, b"long name"),
    (b"a.txt", b"second a.txt"),
]


def last_of(entries: List[Tuple[bytes, bytes]]) -> dict:
    """Each name's content in the last entry that carries it."""
    return dict(entries)


@pytest.fixture
def program() -> str:
    """The kvlpack program, to compare the writer's bytes with."""
    path = os.environ.get("KVLPACK_PROGRAM")
    if not path:
        pytest.skip("KVLPACK_PROGRAM names no kvlpack program")
    # The tests run it in folders of their own.
    return os.path.abspath(path)


@pytest.fixture
def sample(tmp_path) -> str:
    """The path of a pack file of ENTRIES."""
    path = tmp_path / "sample.kvl"
    path.write_bytes(pack_bytes(ENTRIES))
    return str(path)
