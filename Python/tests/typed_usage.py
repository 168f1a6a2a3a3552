# SPDX-License-Identifier: MIT
"""Every public call of the package, as a typed program uses it: checked by
mypy --strict (test_types.py) and run by the tests."""
import os
import pathlib
from typing import Dict, List, Optional, Tuple

import kvlpack


def main(folder: pathlib.Path) -> List[object]:
    """Writes and reads packs in FOLDER by every public call; what it saw."""
    seen: List[object] = [kvlpack.__version__, kvlpack.library_version(), kvlpack.LIBRARY_VARIABLE,
                          os.path.basename(kvlpack.library_path())]
    path = folder / "typed.kvl"
    by_str: Dict[str, bytes] = {"hello.txt": b"hello", "empty.bin": b""}
    by_bytes: Dict[bytes, bytes] = {b"raw": b"r"}
    pairs: List[Tuple[str, bytearray]] = [("a/b.txt", bytearray(b"ab"))]
    kvlpack.write(path, by_str)
    kvlpack.write(str(folder / "bytes.kvl"), by_bytes)
    kvlpack.write(folder / "pairs.kvl", pairs)
    (folder / "input.bin").write_bytes(b"from a file")
    told: List[Tuple[int, int]] = []
    with kvlpack.Writer(path) as writer:
        writer.add("hello.txt", b"hello, world\n")
        writer.add(b"view", memoryview(b"in place"))
        writer.add_file("sprites/a.png", folder / "input.bin")
    seen += [writer.finished, writer.committed]
    again = kvlpack.Writer(folder / "again.kvl")
    again.add("x", b"x")
    again.commit(progress=lambda done, total: told.append((done, total)))
    seen.append(told[-1])
    dropped = kvlpack.Writer(folder / "dropped.kvl")
    dropped.discard()
    with kvlpack.open(path) as pack:
        seen += [len(pack), list(pack), pack.names(), "view" in pack, bytes(pack["view"]), pack.size("view"),
                 pack.read("hello.txt"), pack.keys(), len(pack.values()), [name for name, _ in pack.items()]]
        found: Optional[str] = pack.find("SPRITES\\A.PNG", separators=True, case=True)
        view: Optional[memoryview] = pack.get("missing")
        fallback = pack.get("missing", b"")
        seen += [found, view, fallback, pack.list(), pack.list("sprites", separators=True, case=False)]
        with pack.open("hello.txt") as mapped, pack.open("view", mapped=False) as unmapped:
            seen += [mapped.read(5), unmapped.readline()]
        streamed = kvlpack.Writer(folder / "streamed.kvl")
        with open(folder / "input.bin", "rb") as opened:
            streamed.add("file object", opened)
            streamed.add("chunks", (bytes([n]) for n in range(3)))
            streamed.add("entry file", pack.open("view"))
            streamed.add_from(pack, "hello.txt")
            streamed.add_from(pack, "view", as_name="copied")
            streamed.commit()
    with kvlpack.open(folder / "streamed.kvl") as written:
        seen.append([(name, bytes(view)) for name, view in written.items()])
    seen.append(pack.closed)
    with kvlpack.open((folder / "pairs.kvl").read_bytes()) as in_memory:
        seen.append(in_memory.keys())
    try:
        kvlpack.open(b"not a pack")
    except kvlpack.PackError as error:
        seen.append(error.kind)
    return seen
