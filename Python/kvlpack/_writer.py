# SPDX-License-Identifier: MIT
"""Writing a pack: kvlpack.Writer and kvlpack.write."""
from __future__ import annotations

import ctypes
import os
import threading
from typing import Iterable, List, Mapping, Optional, Tuple, Union

from ._library import FAULT_SIZE, Lent, PackError, PathArg, encode_name, encode_path, file_error, library, writer_function

Name = Union[str, bytes]
Items = Union[Mapping[Name, object], Iterable[Tuple[Name, object]]]


class Writer:
    """A pack being written at PATH, entry by entry, put in place by
    :meth:`commit`.

    Nothing at PATH changes until :meth:`commit`, which replaces it durably
    (the whole new pack or the old file, even across a crash); a commit that
    fails, and :meth:`discard`, leave PATH exactly as it was. As a context
    manager, leaving the ``with`` block normally commits and leaving it by an
    exception discards.

    :meth:`add` lends the data to the library without a copy: the Writer
    holds each buffer (as a memoryview does, so a bytearray cannot be resized
    meanwhile) until commit or discard, and the bytes must not change before
    then. :meth:`add_file` takes the file's size at once and reads it at
    commit. Entries keep the order they were added in; a name may be added
    more than once.

    An entry that breaks a rule of the format (a name of 0 or over 128
    bytes, or with a zero byte; a 65,536th entry; an entry or all of them
    reaching 4 GiB) raises kvlpack.PackError at once, and the Writer stays
    usable. A Writer after commit or discard raises ValueError. One Writer
    may be used from several threads; its calls take turns.
    """

    def __init__(self, path: PathArg) -> None:
        """Starts a pack to be put at PATH (``str``, ``bytes`` or
        ``os.PathLike``). Raises FileNotFoundError, IsADirectoryError,
        PermissionError or OSError when no pack can be written there."""
        # The library is kept here so that a Writer dropped while the
        # interpreter shuts down can still be discarded.
        self._lib = lib = library()
        self._path = os.fsdecode(os.fspath(path))
        self._lock = threading.Lock()
        self._lent: List[Lent] = []
        self._files: List[str] = []
        self._pointer: int = 0
        fault = ctypes.create_string_buffer(FAULT_SIZE)
        pointer = writer_function(lib, "kvl_writer_open")(encode_path(self._path), fault, FAULT_SIZE)
        if not pointer:
            text = fault.value.decode("utf-8", "replace")
            raise file_error(self._path, text, writing=True) or OSError(f"{self._path}: {text}")
        self._pointer = pointer

    def _live(self) -> int:
        if not self._pointer:
            raise ValueError("the writer was committed or discarded")
        return self._pointer

    def _fault(self) -> str:
        return str(self._lib.kvl_writer_fault(self._pointer).decode("utf-8", "replace"))

    def add(self, name: Name, data: object) -> None:
        """Adds an entry NAME holding the bytes of DATA, any object with the
        buffer protocol (``bytes``, ``bytearray``, ``memoryview``, ``mmap``),
        held without a copy until commit or discard."""
        raw = encode_name(name)
        if isinstance(data, str):
            raise TypeError("the data is bytes or another buffer, not str: encode it first")
        lent = Lent(data)
        with self._lock:
            pointer = self._live()
            if self._lib.kvl_writer_add(pointer, raw, len(raw), lent.address, lent.size) != 0:
                lent.release()
                raise PackError(f"{name!r}: {self._fault()}")
            self._lent.append(lent)

    def add_file(self, name: Name, file: PathArg) -> None:
        """Adds an entry NAME holding the file at FILE: its size is taken now
        and its bytes are read at commit, which fails if the size changed
        meanwhile. Raises FileNotFoundError, IsADirectoryError or
        PermissionError for a file that cannot be read, PackError for a name
        or a size the format cannot hold."""
        raw = encode_name(name)
        path = os.fsdecode(os.fspath(file))
        with self._lock:
            pointer = self._live()
            if self._lib.kvl_writer_add_file(pointer, raw, len(raw), encode_path(path)) != 0:
                text = self._fault()
                raise file_error(path, text) or PackError(f"{name!r}: {text}")
            self._files.append(path)

    def commit(self) -> None:
        """Writes the pack and puts it in place of PATH, durably. The Writer
        is finished either way. On failure PATH is as it was, and the
        exception says why: FileNotFoundError, IsADirectoryError or
        PermissionError for a file added that can no longer be read or a
        folder that cannot be written, OSError otherwise."""
        with self._lock:
            pointer = self._live()
            self._pointer = 0
            files = self._files
            fault = ctypes.create_string_buffer(FAULT_SIZE)
            try:
                status = self._lib.kvl_writer_commit(pointer, fault, FAULT_SIZE)
            finally:
                self._release()
            if status != 0:
                raise self._commit_error(files, fault.value.decode("utf-8", "replace"))

    def _commit_error(self, files: List[str], text: str) -> OSError:
        # The library says why in words; the file system says which OSError.
        for file in files:
            error = file_error(file, text)
            if error is not None:
                return error
        return file_error(self._path, text, writing=True) or OSError(f"{self._path}: {text}")

    def discard(self) -> None:
        """Drops every entry added; PATH stays as it was. Discarding a Writer
        already committed or discarded does nothing."""
        with self._lock:
            pointer, self._pointer = self._pointer, 0
            if pointer:
                self._lib.kvl_writer_discard(pointer)
            self._release()

    def _release(self) -> None:
        lent, self._lent = self._lent, []
        for buffer in lent:
            buffer.release()
        self._files = []

    @property
    def finished(self) -> bool:
        """Whether the Writer was committed or discarded."""
        return not self._pointer

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, exc_type: Optional[type], exc: Optional[BaseException], traceback: object) -> None:
        if exc_type is None:
            if self._pointer:
                self.commit()
        else:
            self.discard()

    def __del__(self) -> None:
        # A Writer dropped unfinished writes nothing; its memory is freed.
        # (A Writer whose __init__ failed has no _pointer.)
        if getattr(self, "_pointer", 0):
            self.discard()

    def __repr__(self) -> str:
        state = "finished" if self.finished else f"{len(self._lent) + len(self._files)} entries"
        return f"<kvlpack.Writer {self._path!r} {state}>"


def write(path: PathArg, items: Items) -> None:
    """Writes a pack at PATH in one call, from a mapping of names to data or
    an iterable of ``(name, data)`` pairs (data: any buffer), in their order.
    PATH is replaced durably, or left as it was when anything fails."""
    pairs = items.items() if isinstance(items, Mapping) else items
    with Writer(path) as writer:
        for name, data in pairs:
            writer.add(name, data)
