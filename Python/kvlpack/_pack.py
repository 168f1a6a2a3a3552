# SPDX-License-Identifier: MIT
"""Reading a pack: kvlpack.open and the Pack it gives."""
from __future__ import annotations

import ctypes
import errno
import os
import sys
from typing import TYPE_CHECKING, Any, Dict, Iterable, Iterator, List, NoReturn, Optional, Tuple, TypeVar, Union, overload

from ._entry_file import EntryFile
from ._library import (FAULT_KINDS, FAULT_SIZE, VISIT, Data, Lent, Name, PackError, PathArg, decode_name,
                       encode_name, encode_path, library, short)

# enum kvl_fault of <kvlpack/kvlpack.h>: why a pack did not open.
_FAULT_NO_FILE = 1
_FAULT_FOLDER = 2
_FAULT_PERMISSION = 3
_FAULT_NOT_REGULAR = 4
_FAULT_READ = 5
_FAULT_NOT_A_PACK = 6
_FAULT_MEMORY = 7

_Default = TypeVar("_Default")

# enum kvl_match of <kvlpack/kvlpack.h>.
_MATCH_SEPARATORS = 1
_MATCH_CASE = 2


def refuse_copy(self: object, *args: object) -> NoReturn:
    """A copy or a pickle of what owns a library handle would free it twice:
    refused."""
    raise TypeError(f"a {type(self).__name__} cannot be copied or pickled: it owns a handle of the library")

# The address given for a buffer of no bytes, which Python may give as NULL.
_NO_BYTES = ctypes.c_char()


class _Handle:
    """One open kvl_pack, closed when the last reference to this object goes.

    The Pack refers to it until ``close()``, and every view that ``Pack[name]``
    gave refers to it for as long as the view (or any memoryview made from
    it) lives: so kvl_close runs only once nothing can reach the mapping, and
    never beside another call on the pack, since each call holds a reference
    for its length. A pack opened from memory holds the export of the
    caller's buffer here too, released after kvl_close.
    """

    __slots__ = ("pointer", "find", "size", "view", "_close", "_lent")

    def __init__(self, pointer: int, lent: Optional[Lent]) -> None:
        self.pointer = pointer
        # kvl_find, kvl_size and kvl_view, looked up once: a lookup by name
        # and a view are the calls made most.
        self.find = short().kvl_find
        self.size = short().kvl_size
        self.view = short().kvl_view
        self._close = library().kvl_close
        self._lent = lent

    __copy__ = __deepcopy__ = __reduce_ex__ = __reduce__ = refuse_copy

    def __del__(self) -> None:
        # Only a handle that __init__ made has a pointer to close.
        pointer = getattr(self, "pointer", 0)
        self.pointer = 0
        if pointer:
            self._close(pointer)
        lent = getattr(self, "_lent", None)
        if lent is not None:
            lent.release()


class Pack:
    """An open pack: its names in table order, and each entry's bytes.

    Made by :func:`kvlpack.open`. Names are ``str`` (UTF-8, every byte that
    is not UTF-8 kept as a lone surrogate by ``surrogateescape``, so each
    stored name round-trips); a name may be given as ``str`` or ``bytes``.
    Several entries may carry one name: iteration and :meth:`names` give every
    entry, while lookups by name (``in``, ``[]``, :meth:`read`,
    :meth:`size`) take the last entry of that name, the one extraction leaves
    in place. A name not in the pack raises ``KeyError``.

    As a mapping, a Pack has :meth:`keys` (each distinct name once, in the
    order of its first entry), :meth:`values`, :meth:`items` and :meth:`get`,
    each name standing for its last entry, so that ``dict(pack)`` works;
    ``len(pack)`` and iteration, unlike a dict's, count and give every entry,
    duplicates included.

    ``pack[name]`` is the entry's bytes in place, as a read-only
    ``memoryview``, without a copy. After :meth:`close` the pack can no longer
    be used (``ValueError``), but every view already given stays valid: a
    view holds the pack's mapping open, and the mapping (and, for a pack in
    memory, the export of its buffer) is released when the last view is
    released. A view is a mapping of the file, as Python's ``mmap`` is: a
    pack file cut shorter or overwritten in place while it is open ends the
    process when a view is touched past its new end. kvlpack, the Writer and
    ``mv`` replace a pack by a rename, which never disturbs a reader; for a
    pack that may be changed in place, use :meth:`read`, which raises
    OSError instead.

    A Pack is made by :func:`kvlpack.open`; it cannot be copied or pickled.
    A Pack may be used from several threads at once.
    """

    __slots__ = ("_handle", "_content", "_names", "_source")
    if TYPE_CHECKING:  # for the type checker alone, so that help() does not show them
        _handle: Optional[_Handle]
        _content: Optional[Tuple[int, memoryview]]
        _names: Optional[Tuple[str, ...]]
        _source: str

    def __init__(self) -> None:
        """Not called: a Pack is made by kvlpack.open."""
        raise TypeError("a kvlpack.Pack is made by kvlpack.open")

    @classmethod
    def _made(cls, handle: _Handle, source: str) -> "Pack":
        pack = cls.__new__(cls)
        pack._handle = handle
        pack._content = _content(handle)
        pack._names = None
        pack._source = source
        return pack

    __copy__ = __deepcopy__ = __reduce_ex__ = __reduce__ = refuse_copy

    # --- lifetime ---------------------------------------------------------
    def close(self) -> None:
        """Ends the use of the pack. Views given before stay valid and keep
        the mapping until they are released. Closing twice is fine."""
        self._handle = None
        self._content = None

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        return self._handle is None

    def __enter__(self) -> "Pack":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        handle = self._handle
        if handle is None:
            return f"<kvlpack.Pack {self._source} closed>"
        return f"<kvlpack.Pack {self._source} {short().kvl_count(handle.pointer)} entries>"

    def _live(self) -> _Handle:
        # Each call keeps the handle this returns in a local variable for as
        # long as it uses the pointer: a close() from another thread then
        # cannot free the pack under it.
        handle = self._handle
        if handle is None:
            raise ValueError("the pack is closed")
        return handle

    @staticmethod
    def _find(handle: _Handle, name: object) -> int:
        """kvl_find of NAME: the last entry of that name, or -1 (also for a
        str that cannot be encoded, which no entry can carry). The path a
        lookup takes each time, kept short: a str's bytes are made here."""
        try:
            if type(name) is str:  # the common case, without encode_name's checks
                raw = name.encode("utf-8", "surrogateescape")
            elif isinstance(name, (str, bytes, bytearray, memoryview)):
                raw = encode_name(name)
            else:
                raise TypeError(f"a name is a str or bytes, not {type(name).__name__}")
        except UnicodeEncodeError:
            return -1
        return int(handle.find(handle.pointer, raw, len(raw)))

    def _index(self, handle: _Handle, name: Name) -> int:
        index = self._find(handle, name)
        if index < 0:
            raise KeyError(name)
        return index

    # --- names ------------------------------------------------------------
    def __len__(self) -> int:
        """The number of entries, duplicates included."""
        handle = self._live()
        return int(short().kvl_count(handle.pointer))

    def names(self) -> List[str]:
        """Every entry's name, in table order, duplicates included."""
        handle = self._live()
        if self._names is None:
            lib = short()
            length = ctypes.c_size_t(0)
            names = []
            for index in range(lib.kvl_count(handle.pointer)):
                address = lib.kvl_name(handle.pointer, index, ctypes.byref(length))
                names.append(decode_name(ctypes.string_at(address, length.value)))
            self._names = tuple(names)
        return list(self._names)

    def __iter__(self) -> Iterator[str]:
        """The names in table order, duplicates included."""
        return iter(self.names())

    def __contains__(self, name: object) -> bool:
        """Whether an entry carries NAME (``str`` or ``bytes``)."""
        handle = self._handle
        if handle is None or type(name) is not str:
            return self._find(self._live(), name) >= 0
        # The lookup most made, spelled out: a call less in each.
        try:
            raw = name.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            return False  # no entry can carry it
        return bool(handle.find(handle.pointer, raw, len(raw)) >= 0)

    # --- a mapping's views, each name standing for its last entry ----------
    def keys(self) -> List[str]:
        """Each distinct name once, in the order of its first entry."""
        return list(dict.fromkeys(self.names()))

    def values(self) -> List[memoryview]:
        """The view of each name's last entry, in the order of keys()."""
        return [self[name] for name in self.keys()]

    def items(self) -> List[Tuple[str, memoryview]]:
        """(name, view of its last entry) for each name of keys()."""
        return [(name, self[name]) for name in self.keys()]

    @overload
    def get(self, name: Name) -> Optional[memoryview]: ...

    @overload
    def get(self, name: Name, default: _Default) -> Union[memoryview, _Default]: ...

    def get(self, name: Name, default: object = None) -> object:
        """``pack[name]``, or DEFAULT for a name not in the pack."""
        handle = self._live()
        index = self._find(handle, name)
        return default if index < 0 else self._view(handle, index)

    # --- lookups as the library allows them -------------------------------
    def find(self, name: Name, *, separators: bool = False, case: bool = False) -> Optional[str]:
        """The stored name of the entry that NAME finds (kvl_find_match): with
        SEPARATORS, '/' and '\\' alike; with CASE, ASCII letters in either
        case alike. The very name, where stored, wins; otherwise the last
        entry that matches. None when none does."""
        handle = self._live()
        try:
            raw = encode_name(name)
        except UnicodeEncodeError:
            return None
        lib = short()
        index = lib.kvl_find_match(handle.pointer, raw, len(raw), _match(separators, case))
        if index < 0:
            return None
        length = ctypes.c_size_t(0)
        address = lib.kvl_name(handle.pointer, index, ctypes.byref(length))
        return decode_name(ctypes.string_at(address, length.value))

    def list(self, folder: Name = "", *, separators: bool = False, case: bool = False) -> List[str]:
        """What lies directly in FOLDER ("" is the top), as kvl_list gives
        it: each file's stored name, and each folder below as ``PATH/``, in
        the library's order (table order, a folder where its first entry
        stands). SEPARATORS and CASE as for :meth:`find`; ``kvlunpack -l PACK
        FOLDER`` lists what ``separators=True`` gives. KeyError for a folder
        that is not in the pack."""
        handle = self._live()
        raw = encode_name(folder) if folder else b""
        found: List[str] = []

        def visit(context: object, name: int, length: int, index: int) -> int:
            text = decode_name(ctypes.string_at(name, length))
            found.append(text if index >= 0 else text + "/")
            return 0

        if library().kvl_list(handle.pointer, raw, len(raw), _match(separators, case), VISIT(visit), None) < 0:
            raise KeyError(folder)
        return found

    # --- bytes ------------------------------------------------------------
    def size(self, name: Name) -> int:
        """The size in bytes of the last entry named NAME."""
        handle = self._live()
        return int(short().kvl_size(handle.pointer, self._index(handle, name)))

    def __getitem__(self, name: Name) -> memoryview:
        """The bytes of the last entry named NAME, in place: a read-only
        memoryview of the pack's mapping (of the caller's buffer, for a pack
        opened from memory), which stays valid after close(). Where the
        system could not map the pack file, the bytes are read into a copy."""
        # The content before the handle: a close() between the two leaves a
        # handle of None (closed), or a content of None (the slower path).
        content = self._content
        handle = self._handle
        if handle is not None and type(name) is str:
            # The lookup of a view, spelled out as in __contains__.
            try:
                raw = name.encode("utf-8", "surrogateescape")
            except UnicodeEncodeError:
                raise KeyError(name) from None
            pointer = handle.pointer
            index = handle.find(pointer, raw, len(raw))
            if index < 0:
                raise KeyError(name)
            if content is not None:
                # A slice of the content's one view, when the entry lies in it.
                at = handle.view(pointer, index) - content[0]
                end = at + handle.size(pointer, index)
                if 0 <= at <= end <= len(content[1]):
                    return content[1][at:end]
            return self._view(handle, index)
        handle = self._live()
        return self._view(handle, self._index(handle, name))

    def _view(self, handle: _Handle, index: int) -> memoryview:
        content = self._content
        size = handle.size(handle.pointer, index)
        address = handle.view(handle.pointer, index)
        if address is None:
            return memoryview(self._read(handle, index, size)).toreadonly()
        if content is not None and 0 <= address - content[0] <= len(content[1]) - size:
            at = address - content[0]
            return content[1][at:at + size]
        return _mapped(handle, address, size)

    def open(self, name: Name, mapped: bool = True) -> EntryFile:
        """A read-only, seekable binary file object (an io.BufferedIOBase)
        over the last entry named NAME: mapped, it reads the view in place;
        with MAPPED False it reads the pack file by position, never the
        mapping, and raises OSError if the file has become shorter than its
        table says: the safe way for a pack that may be changed in place."""
        handle = self._live()
        index = self._index(handle, name)
        size = int(short().kvl_size(handle.pointer, index))
        view = self._view(handle, index) if mapped else None
        return EntryFile(handle, index, size, view, f"{name!r} of {self._source}")

    def read(self, name: Name) -> bytes:
        """A copy of the bytes of the last entry named NAME, read from the
        pack file (not through the mapping): a file changed under the pack
        raises OSError here rather than faulting."""
        handle = self._live()
        index = self._index(handle, name)
        return self._read(handle, index, short().kvl_size(handle.pointer, index))

    def _read(self, handle: _Handle, index: int, size: int) -> bytes:
        into = bytearray(size)
        if size and library().kvl_read(handle.pointer, index, 0, (ctypes.c_char * size).from_buffer(into), size):
            raise OSError(errno.EIO, f"entry {index} of {self._source} could not be read: "
                          "the file became shorter, or a read error")
        return bytes(into)

    # --- extraction (kvlpack._extract) -------------------------------------
    def extractall(self, path: PathArg = ".", names: Optional[Iterable[Union[str, bytes]]] = None, *,
                   jobs: int = 0, replace: bool = False, sync: bool = False) -> None:
        """Extracts every entry, or those NAMES choose (stored names, or
        folders the names imply, with '/' and '\\' alike), below the
        existing folder PATH, exactly as ``kvlunpack [-o] [-S] [-j N]`` does:
        no name leaves the folder, no link is followed, nothing there is
        replaced unless REPLACE (never a folder), and no file is half written
        under its name. JOBS workers (0: one per processor, at most 8); SYNC
        puts each file on disk before it takes its name, and its folder
        after. Every entry that can be extracted is; then, if any was not,
        kvlpack.ExtractError (an OSError) lists them in ``failed``. The
        interpreter's lock is released while it runs."""
        from ._extract import extract

        handle = self._live()
        extract(handle.pointer, path, names, jobs, replace, sync)

    def extract(self, name: Union[str, bytes], path: PathArg = ".", *, jobs: int = 0, replace: bool = False,
                sync: bool = False) -> None:
        """Extracts the entries of NAME (a stored name or a folder) below
        PATH, as :meth:`extractall` does."""
        self.extractall(path, [name], jobs=jobs, replace=replace, sync=sync)


Source = Union[PathArg, Data]


def _mapped(handle: _Handle, address: int, size: int) -> memoryview:
    """A read-only view of the SIZE bytes at ADDRESS, which lie in HANDLE's
    mapping (or its caller's buffer): the view refers to a block that refers
    to the handle, so the mapping lives as long as any view of it."""
    block: Any = (ctypes.c_char * size).from_address(address)  # Any: it takes an attribute
    block.handle = handle
    return memoryview(block).cast("B").toreadonly()


def _content(handle: _Handle) -> Optional[Tuple[int, memoryview]]:
    """The address of the pack's content and one read-only view over all of
    it, made once at open, so that a view of an entry is a slice of it (far
    cheaper than a view made for each entry). Entry 0 starts the content and
    each entry follows the one before, as the table's check ensures; so it
    runs from entry 0's bytes to the end of the last entry's. None for a pack
    of no entries or one that could not be mapped: views are then made one
    by one."""
    lib = short()
    count = int(lib.kvl_count(handle.pointer))
    if count == 0:
        return None
    first = lib.kvl_view(handle.pointer, 0)
    last = lib.kvl_view(handle.pointer, count - 1)
    if first is None or last is None:
        return None
    size = last + int(lib.kvl_size(handle.pointer, count - 1)) - first
    if size < 0 or size > sys.maxsize:
        return None
    return first, _mapped(handle, first, size)


def _match(separators: bool, case: bool) -> int:
    """The kvl_match bits of those options."""
    return (_MATCH_SEPARATORS if separators else 0) | (_MATCH_CASE if case else 0)


def open(source: Source) -> Pack:  # noqa: A001 (kvlpack.open, named for the builtin it mirrors)
    """Opens a pack and checks its header and whole table.

    SOURCE is either a path (``str`` or ``os.PathLike``) of a pack file, which
    is mapped read-only, or a pack already in memory: any object with the
    buffer protocol (``bytes``, ``bytearray``, ``memoryview``, ``mmap``),
    opened in place, not copied. A ``bytes`` object is always a pack in
    memory, never a path (give a ``bytes`` path as ``os.fsdecode(path)``).
    The buffer is held (as a memoryview holds it) until the pack and its
    views are gone: meanwhile a bytearray cannot be resized nor an mmap
    closed. Its bytes must not change while the pack is open.

    Raises FileNotFoundError, IsADirectoryError or PermissionError as the
    system says; kvlpack.PackError (a ValueError) for bytes that are not a
    valid pack; MemoryError; OSError for any other failure. The message
    carries the library's reason.
    """
    lib = library()
    fault = ctypes.create_string_buffer(FAULT_SIZE)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(os.fspath(source))
        kind = ctypes.c_int(0)
        pointer = lib.kvl_open_fault(encode_path(source), ctypes.byref(kind), fault, FAULT_SIZE)
        if not pointer:
            raise _open_error(kind.value, fault.value.decode("utf-8", "replace"), path)
        return Pack._made(_Handle(pointer, None), repr(path))
    try:
        lent = Lent(source)
    except TypeError:
        raise TypeError(f"kvlpack.open takes a path or a buffer, not {type(source).__name__}") from None
    # A pack of no bytes still needs an address that is not NULL to be read
    # as the 0-byte file it is.
    address = lent.address or ctypes.addressof(_NO_BYTES)
    pointer = lib.kvl_open_memory(address, lent.size, fault, FAULT_SIZE)
    if not pointer:
        lent.release()
        text = fault.value.decode("utf-8", "replace")
        if text.startswith("not a pack"):
            raise PackError(text, "not_a_pack")
        raise MemoryError(text)
    return Pack._made(_Handle(pointer, lent), f"<{type(source).__name__} of {lent.size} bytes>")


def _open_error(kind: int, text: str, path: str) -> Exception:
    """The exception for a pack file that did not open, by enum kvl_fault."""
    if kind == _FAULT_NO_FILE:
        return FileNotFoundError(errno.ENOENT, text, path)
    if kind == _FAULT_FOLDER:
        return IsADirectoryError(errno.EISDIR, text, path)
    if kind == _FAULT_PERMISSION:
        return PermissionError(errno.EACCES, text, path)
    if kind == _FAULT_NOT_A_PACK:
        return PackError(f"{path}: {text}", FAULT_KINDS[kind])
    if kind == _FAULT_MEMORY:
        return MemoryError(f"{path}: {text}")
    if kind == _FAULT_READ:
        return OSError(errno.EIO, text, path)
    return OSError(f"{path}: {text}")
