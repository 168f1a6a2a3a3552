# SPDX-License-Identifier: MIT
"""Reading and writing packs, the files that kvlpack writes, from Python.

A pack holds named entries, each a run of bytes, in the order they were
added; names are 1 to 128 bytes, several entries may carry one name, and a
pack holds at most 65,535 entries and under 4 GiB of content. This package
stands on the kvlpack shared library (through ctypes; it needs nothing but
the standard library).

Reading::

    import kvlpack

    with kvlpack.open("assets.kvl") as pack:   # a path, or a pack in memory
        for name in pack:                      # names in table order
            print(name, pack.size(name))
        data = pack["hello.txt"]               # read-only memoryview, in place
        copy = pack.read("hello.txt")          # bytes, read from the file

Writing::

    kvlpack.write("assets.kvl", {"hello.txt": b"hello, world\\n"})

    with kvlpack.Writer("assets.kvl") as writer:  # commits at the end of the block
        writer.add("hello.txt", b"hello, world\\n")
        writer.add_file("sprites/a.png", "art/a.png")

Extracting, exactly as kvlunpack does (nothing outside the folder, no link
followed, nothing replaced unless asked)::

    with kvlpack.open("assets.kvl") as pack:
        pack.extractall("out")                 # or names=["sprites/"], sync=True

Names are ``str``, decoded from UTF-8 with ``surrogateescape`` so that every
stored name round-trips; ``bytes`` names are accepted everywhere.

Errors: FileNotFoundError, IsADirectoryError and PermissionError where the
system said so; kvlpack.PackError (a ValueError) for a file that is not a
valid pack and for a name or size the format cannot hold; OSError for other
system failures. Each message carries the library's reason.

Views after close: ``pack[name]`` keeps the pack's mapping alive for as long
as the view lives, so a view stays valid after ``close()``; the mapping is
released with the last view.

The shared library is looked for, in order: beside this package (a wheel
carries it there: libkvlpack.so.1, kvlpack.dll or libkvlpack.1.dylib), at
the path in the environment variable KVLPACK_LIBRARY, then by the system
loader's search for that file name. It is loaded at the first call that
needs it; ``kvlpack.library_path()`` says which was taken.
"""
from __future__ import annotations

from ._library import LIBRARY_VARIABLE, PackError, library, library_path
from ._extract import ExtractError
from ._pack import Pack, open
from ._writer import Writer, write

# The classes show as kvlpack.X in messages and in help().
for _public in (PackError, Pack, Writer, ExtractError):
    _public.__module__ = __name__
del _public

__version__ = "1.4.0"

__all__ = ["open", "Pack", "Writer", "write", "PackError", "ExtractError", "library_version", "library_path",
           "LIBRARY_VARIABLE", "__version__"]


def library_version() -> str:
    """The shared library's version, "MAJOR.MINOR.PATCH"."""
    return str(library().kvl_version().decode("ascii"))
