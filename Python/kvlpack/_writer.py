# SPDX-License-Identifier: MIT
"""Writing a pack: kvlpack.Writer and kvlpack.write."""
from __future__ import annotations

import ctypes
import errno
import os
import queue
import threading
from typing import Any, Callable, Iterable, Iterator, List, Mapping, Optional, Protocol, Tuple, Union

from ._library import (FAULT_SIZE, PROGRESS, SOURCE, Data, Lent, Name, PackError, PathArg, encode_name, encode_path,
                       file_error, library, system_error, writer_function)
from ._pack import Pack, refuse_copy


class Readable(Protocol):
    """A binary file object open for reading: what Writer.add streams."""

    def read(self, size: int = ..., /) -> bytes: ...


#: What Writer.add takes: a buffer, a binary file object, or an iterable of
#: buffers (chunks, as a generator yields them).
Content = Union[Data, Readable, Iterable[Data]]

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
        self._streams: List[_Stream] = []
        self._held: List[object] = []  # the handles of the packs add_from copies from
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

    def add(self, name: Name, data: Content) -> None:
        """Adds an entry NAME holding the bytes of DATA:

        - any object with the buffer protocol (``bytes``, ``bytearray``,
          ``memoryview``, ``mmap``), held without a copy until commit or
          discard;
        - a readable binary file object (``io.BytesIO``, an open file,
          ``pack.open(...)`` of another pack), read at commit to its end;
        - an iterable of buffers (a generator of chunks), read at commit.

        A file object or an iterable is read through the library's buffer,
        its size learned as it is read, so memory stays bounded however
        large the entry; an exception it raises fails the commit and is
        raised from it."""
        raw = encode_name(name)
        if isinstance(data, str):
            raise TypeError("the data is bytes or another buffer, not str: encode it first")
        try:
            lent: Optional[Lent] = Lent(data)
        except TypeError:
            lent = None
        with self._lock:
            pointer = self._live()
            if lent is not None:
                if self._lib.kvl_writer_add(pointer, raw, len(raw), lent.address, lent.size) != 0:
                    lent.release()
                    raise PackError(f"{name!r}: {self._fault()}")
                self._lent.append(lent)
                return
            try:
                stream = _Stream(data)
            except TypeError:
                raise TypeError("the data is a buffer, a binary file object or an iterable of buffers, "
                                f"not {type(data).__name__}") from None
            if writer_function(self._lib, "kvl_writer_add_source")(pointer, raw, len(raw), stream.callback, None):
                raise PackError(f"{name!r}: {self._fault()}")
            self._streams.append(stream)

    def add_from(self, pack: Pack, name: Name, *, as_name: Optional[Name] = None) -> None:
        """Adds an entry holding the bytes of the last entry NAME of PACK,
        another open pack, under NAME (or AS_NAME): the library copies it at
        commit, by position from the pack's file (or its memory), without
        passing through Python objects. The pack's handle is held until
        commit or discard, so closing the pack meanwhile is fine. KeyError
        for a name not in PACK."""
        handle = pack._live()
        index = pack._index(handle, name)
        raw = encode_name(name if as_name is None else as_name)
        with self._lock:
            pointer = self._live()
            if writer_function(self._lib, "kvl_writer_add_from")(pointer, raw, len(raw), handle.pointer, index):
                raise PackError(f"{name!r}: {self._fault()}")
            self._held.append(handle)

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
            files, streams = self._files, self._streams
            try:
                status, number, text, stopped = self._run_commit(pointer, progress)
            finally:
                self._release()
            self._committed = status == 0
            if stopped is not None:
                raise stopped
            if status != 0:
                for stream in streams:
                    if stream.error is not None:
                        raise stream.error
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
        self._streams = []
        self._held = []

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
        entries = len(self._lent) + len(self._files) + len(self._streams) + len(self._held)
        state = "finished" if self.finished else f"{entries} entries"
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


class _Stream:
    """The source of an entry of Writer.add from a file object or from an
    iterable of chunks, which the library calls at commit for more bytes
    (from the commit's thread, taking the GIL). An exception is kept, for
    the commit to raise, and the library told of a failure."""

    def __init__(self, data: Any) -> None:
        self.error: Optional[BaseException] = None
        self._file: Any = data if hasattr(data, "read") else None
        self._chunks: Optional[Iterator[Any]] = None if self._file is not None else iter(data)
        self._left = memoryview(b"")
        self.callback = SOURCE(self._give)

    def _give(self, context: object, into: int, size: int) -> int:
        try:
            return self._from_file(into, size) if self._file is not None else self._from_chunks(into, size)
        except BaseException as error:  # raised again by the commit
            self.error = error
            return -1

    def _from_file(self, into: int, size: int) -> int:
        readinto = getattr(self._file, "readinto", None)
        if readinto is not None:
            done = readinto(memoryview((ctypes.c_char * size).from_address(into)).cast("B"))
            if done is None:
                raise OSError("the file object has no bytes ready (it does not block)")
            return int(done)
        data = memoryview(self._file.read(size)).cast("B")
        if len(data) > size:
            raise ValueError(f"read({size}) gave {len(data)} bytes")
        ctypes.memmove(into, bytes(data), len(data))
        return len(data)

    def _from_chunks(self, into: int, size: int) -> int:
        assert self._chunks is not None
        done = 0
        while done < size:
            if not self._left:
                chunk = next(self._chunks, None)
                if chunk is None:
                    break
                if isinstance(chunk, str):
                    raise TypeError("a chunk is bytes or another buffer, not str")
                self._left = memoryview(chunk).cast("B")
                continue
            part = min(len(self._left), size - done)
            ctypes.memmove(into + done, bytes(self._left[:part]), part)
            self._left = self._left[part:]
            done += part
        return done
