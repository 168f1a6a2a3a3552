# SPDX-License-Identifier: MIT
"""A file object over one entry of a pack: what Pack.open gives."""
from __future__ import annotations

import ctypes
import errno
import io
import os
from typing import Any, NoReturn, Optional

from ._library import library

# A line is looked for in parts of this size.
_LINE_PART = 8192


class EntryFile(io.BufferedIOBase):
    """A read-only, seekable binary file over the bytes of one entry, made
    by :meth:`kvlpack.Pack.open`. Mapped, it reads the pack's view in place;
    not mapped, it reads the pack file by position (kvl_read) and never
    touches the mapping, raising OSError if the file has become shorter than
    its table says. It keeps the pack's handle alive until it is closed, so
    it stays usable after the pack is closed. It cannot be copied or
    pickled."""

    def __init__(self, handle: Any, index: int, size: int, view: Optional[memoryview], where: str) -> None:
        super().__init__()
        self._handle: Any = handle
        self._index = index
        self._size = size
        self._view = view
        self._where = where
        self._position = 0

    def __copy__(self) -> NoReturn:
        raise TypeError("a kvlpack entry file cannot be copied or pickled: it holds a handle of the library")

    __deepcopy__ = __reduce_ex__ = __reduce__ = __copy__  # type: ignore[assignment]

    # --- what a reader asks ------------------------------------------------
    def readable(self) -> bool:
        self._check()
        return True

    def seekable(self) -> bool:
        self._check()
        return True

    def tell(self) -> int:
        self._check()
        return self._position

    def seek(self, offset: int, whence: int = os.SEEK_SET) -> int:
        self._check()
        base = {os.SEEK_SET: 0, os.SEEK_CUR: self._position, os.SEEK_END: self._size}.get(whence)
        if base is None:
            raise ValueError(f"whence {whence} is none of SEEK_SET, SEEK_CUR, SEEK_END")
        if base + offset < 0:
            raise ValueError("negative seek position")
        self._position = base + offset
        return self._position

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check()
        left = max(0, self._size - self._position)
        count = left if size is None or size < 0 else min(size, left)
        data = self._fetch(self._position, count)
        self._position += count
        return data

    def read1(self, size: int = -1) -> bytes:
        return self.read(size)

    def readinto(self, buffer: Any) -> int:
        into = memoryview(buffer).cast("B")
        data = self.read(len(into))
        into[:len(data)] = data
        return len(data)

    def readinto1(self, buffer: Any) -> int:
        return self.readinto(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check()
        limit = self._size if size is None or size < 0 else min(self._size, self._position + size)
        start = end = self._position
        while end < limit:
            part = self._fetch(end, min(_LINE_PART, limit - end))
            found = part.find(b"\n")
            if found >= 0:
                end += found + 1
                break
            end += len(part)
        line = self._fetch(start, end - start) if end > start else b""
        self._position = max(self._position, end)
        return line

    def close(self) -> None:
        # The view and the handle go: the mapping may be released.
        self._view = None
        self._handle = None
        super().close()

    def __repr__(self) -> str:
        return f"<kvlpack entry file {self._where}{' closed' if self.closed else ''}>"

    # --- the bytes -------------------------------------------------------
    def _check(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on a closed entry file")

    def _fetch(self, position: int, count: int) -> bytes:
        if count <= 0:
            return b""
        if self._view is not None:
            return bytes(self._view[position:position + count])
        into = ctypes.create_string_buffer(count)
        if library().kvl_read(self._handle.pointer, self._index, position, into, count) != 0:
            raise OSError(errno.EIO, f"{self._where} could not be read: the pack file became shorter, or a read error")
        return into.raw
