# SPDX-License-Identifier: MIT
"""Writing a pack: kvlpack.Writer and kvlpack.write."""
from __future__ import annotations

import ctypes
import errno
import os
import queue
import threading
from typing import Callable, Iterable, List, Mapping, Optional, Tuple, Union

from ._library import (FAULT_SIZE, PROGRESS, Data, Lent, Name, PackError, PathArg, encode_name, encode_path,
                       file_error, library, system_error, writer_function)
from ._pack import refuse_copy

Items = Union[Mapping[str, Data], Mapping[bytes, Data], Iterable[Tuple[Name, Data]]]
Progress = Callable[[int, int], object]

# How often a commit looks for Ctrl+C and tells its progress, in seconds.
_POLL = 0.1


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
    may be used from several threads; its calls take turns. A Writer cannot
    be copied or pickled (TypeError).
    """

    __copy__ = __deepcopy__ = __reduce_ex__ = __reduce__ = refuse_copy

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
        self._committed = False
        fault = ctypes.create_string_buffer(FAULT_SIZE)
        ctypes.set_errno(0)
        pointer = writer_function(lib, "kvl_writer_open")(encode_path(self._path), fault, FAULT_SIZE)
        if not pointer:
            raise self._path_error(ctypes.get_errno(), fault.value.decode("utf-8", "replace"))
        self._pointer = pointer

    def _path_error(self, number: int, text: str) -> Exception:
        """The exception for the pack's path, from the errno the library
        left (where the system has one) or from what the file system shows."""
        if number == errno.ENOMEM:
            return MemoryError(text)
        if number:
            return system_error(number, text, self._path)
        if not self._path:
            return FileNotFoundError(errno.ENOENT, text, self._path)
        return file_error(self._path, text, writing=True) or OSError(text)

    def _live(self) -> int:
        if not self._pointer:
            raise ValueError("the writer was committed or discarded")
        return self._pointer

    def _fault(self) -> str:
        return str(self._lib.kvl_writer_fault(self._pointer).decode("utf-8", "replace"))

    def add(self, name: Name, data: Data) -> None:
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

    def commit(self, progress: Optional[Progress] = None) -> None:
        """Writes the pack and puts it in place of PATH, durably. The Writer
        is finished either way, and :attr:`committed` says whether the new
        pack is in place. On failure PATH is as it was, and the exception
        says why, with the system's errno where it gave one:
        FileNotFoundError, IsADirectoryError or PermissionError for a file
        added that can no longer be read or a folder that cannot be written,
        OSError otherwise (ENOSPC for a full disk).

        PROGRESS, if given, is called in this thread as ``progress(done,
        total)`` with the bytes of content written so far and in all, a few
        times a second and once at the end; an exception it raises cancels
        the commit and is raised again. Ctrl+C (KeyboardInterrupt) cancels
        the commit within a second: PATH stays as it was, and
        KeyboardInterrupt is raised. (The library writes in a thread of its
        own meanwhile, so that this thread stays free to take the signal.)"""
        with self._lock:
            pointer = self._live()
            self._pointer = 0
            files = self._files
            try:
                status, number, text, stopped = self._run_commit(pointer, progress)
            finally:
                self._release()
            self._committed = status == 0
            if stopped is not None:
                raise stopped
            if status != 0:
                raise self._commit_error(files, number, text)

    def _run_commit(self, pointer: int,
                    progress: Optional[Progress]) -> Tuple[int, int, str, Optional[BaseException]]:
        """kvl_writer_commit in a thread of its own, this one waiting for it:
        so that Ctrl+C reaches this thread at once, and PROGRESS runs here.
        Each report of the library's waits for PROGRESS to return here (none
        waits without PROGRESS); any exception here cancels the commit at
        its next report. Gives the status, the errno and the fault, and the
        exception that stopped it."""
        lib = self._lib
        fault = ctypes.create_string_buffer(FAULT_SIZE)
        cancel = [False]
        outcome = [-1, 0]
        # The library's thread asks (done, total), then None once it has
        # ended; this one answers each question with whether to cancel.
        asked: "queue.Queue[Optional[Tuple[int, int]]]" = queue.Queue()
        answers: "queue.Queue[bool]" = queue.Queue()

        def told(context: object, done: int, total: int) -> int:
            if progress is not None:
                asked.put((done, total))
                return 1 if answers.get() or cancel[0] else 0
            return 1 if cancel[0] else 0

        callback = PROGRESS(told)  # kept alive until the commit has ended

        def run() -> None:
            try:
                writer_function(lib, "kvl_writer_progress")(pointer, callback, None)
                ctypes.set_errno(0)
                outcome[0] = lib.kvl_writer_commit(pointer, fault, FAULT_SIZE)
                outcome[1] = ctypes.get_errno()
            finally:
                asked.put(None)

        worker = threading.Thread(target=run, name="kvlpack commit", daemon=True)
        stopped: Optional[BaseException] = None
        try:
            worker.start()
            while True:
                try:
                    question = asked.get(timeout=_POLL)  # the timeout lets Ctrl+C in everywhere
                except queue.Empty:
                    continue
                if question is None:
                    break
                assert progress is not None
                progress(question[0], question[1])
                answers.put(False)
        except BaseException as error:  # KeyboardInterrupt, or what PROGRESS raised
            cancel[0] = True
            stopped = error
            # The question being answered, if any, and every one after it,
            # until the commit has ended: cancel. (An answer too many is
            # never read.)
            answers.put(True)
            while True:
                try:
                    if asked.get() is None:
                        break
                    answers.put(True)
                except KeyboardInterrupt:  # another Ctrl+C: the cancel is on its way
                    continue
        worker.join()
        return outcome[0], outcome[1], fault.value.decode("utf-8", "replace"), stopped

    def _commit_error(self, files: List[str], number: int, text: str) -> Exception:
        # The library says why in words, and errno where the system said it.
        for file in files:
            if text.startswith(f"'{file}' "):
                if number:
                    return system_error(number, text, file)
                return file_error(file, text) or OSError(text)
        return self._path_error(number, text)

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
        """Whether the Writer was committed or discarded (whether or not the
        commit put the pack in place: see :attr:`committed`)."""
        return not self._pointer

    @property
    def committed(self) -> bool:
        """Whether a commit put the new pack in place: False before, after a
        discard, and after a commit that failed or was cancelled."""
        return self._committed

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
    """Writes a pack at PATH in one call, from a mapping of names (``str`` or
    ``bytes``) to data or an iterable of ``(name, data)`` pairs (data: any
    buffer), in their order. PATH is replaced durably, or left as it was
    when anything fails."""
    pairs: Iterable[Tuple[Name, Data]] = items.items() if isinstance(items, Mapping) else items
    with Writer(path) as writer:
        for name, data in pairs:
            writer.add(name, data)
