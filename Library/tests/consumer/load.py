#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A user's Python script over the installed shared library, through ctypes
and the standard library alone: it loads the library given first, declares
the C interface's functions, and prints what the C program (main.c) prints
for the pack and NAME FILE pairs that follow."""
import ctypes
import sys


def bind(library):
    """Declares every function of <kvlpack/kvlpack.h> as the header does."""
    pack = ctypes.c_void_p
    size_t = ctypes.c_size_t
    signatures = {
        "kvl_open": (pack, [ctypes.c_char_p, ctypes.c_char_p, size_t]),
        "kvl_open_memory": (pack, [ctypes.c_void_p, size_t, ctypes.c_char_p, size_t]),
        "kvl_close": (None, [pack]),
        "kvl_count": (size_t, [pack]),
        "kvl_name": (ctypes.POINTER(ctypes.c_char), [pack, size_t, ctypes.POINTER(size_t)]),
        "kvl_size": (ctypes.c_uint32, [pack, size_t]),
        "kvl_find": (ctypes.c_long, [pack, ctypes.c_char_p, size_t]),
        "kvl_view": (ctypes.c_void_p, [pack, size_t]),
        "kvl_read": (ctypes.c_int, [pack, size_t, ctypes.c_uint64, ctypes.c_void_p, size_t]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes


def check_entry(kvl, pack, name, path):
    """One line on the entry stored under name against the file at path."""
    index = kvl.kvl_find(pack, name, len(name))
    shown = name.decode()
    if index < 0:
        print(f"{shown}: not found")
        return True
    with open(path, "rb") as file:
        expected = file.read()
    address = kvl.kvl_view(pack, index)
    if address is None or kvl.kvl_size(pack, index) != len(expected) or \
            ctypes.string_at(address, len(expected)) != expected:
        print(f"{shown}: entry {index}, its view differs from {path}")
        return False
    block = ctypes.create_string_buffer(5)
    read = b""
    for start in range(0, len(expected), len(block)):
        size = min(len(block), len(expected) - start)
        if kvl.kvl_read(pack, index, start, block, size) != 0:
            break
        read += block.raw[:size]
    if read != expected:
        print(f"{shown}: entry {index}, its read differs from {path}")
        return False
    past = "fails" if kvl.kvl_read(pack, index, len(expected), block, 1) == -1 else "does not fail"
    print(f"{shown}: entry {index}, {len(expected)} bytes, the view and the read are the file's; "
          f"a read past the end {past}")
    return True


def main(argv):
    if len(argv) < 3 or len(argv) % 2 != 1:
        print("usage: load.py LIBRARY PACK [NAME FILE]...", file=sys.stderr)
        return 2
    kvl = ctypes.CDLL(argv[1])
    bind(kvl)
    fault = ctypes.create_string_buffer(256)
    pack = kvl.kvl_open(argv[2].encode(), fault, len(fault))
    if not pack:
        print(f"{argv[2]}: {fault.value.decode()}", file=sys.stderr)
        return 1
    count = kvl.kvl_count(pack)
    print(f"{count} entries")
    for index in range(count):
        length = ctypes.c_size_t(0)
        name = kvl.kvl_name(pack, index, ctypes.byref(length))
        print(f"{kvl.kvl_size(pack, index)}\t{ctypes.string_at(name, length.value).decode()}")
    ok = True
    for at in range(3, len(argv), 2):
        ok = check_entry(kvl, pack, argv[at].encode(), argv[at + 1]) and ok
    kvl.kvl_close(pack)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
