# SPDX-License-Identifier: MIT
"""The shared library, found, loaded and declared once; the exceptions; and
the buffers lent to it.

Nothing here is public: the package's modules call the library through
``library()`` alone, so that importing kvlpack (and ``help(kvlpack)``) works
even where the library cannot be found, and the failure is said at the first
call that needs it.
"""
from __future__ import annotations

import array
import ctypes
import errno
import mmap
import os
import stat
import sys
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

# What the package takes for a path, and for a stored name.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Name = Union[str, bytes]
# The buffers the package takes for bytes (any object with the buffer
# protocol works; these are the ones a type checker knows of).
Data = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[Any]"]

#: The environment variable that names the shared library to load.
LIBRARY_VARIABLE = "KVLPACK_LIBRARY"

# A fault text is one line; the library cuts it to the buffer given.
FAULT_SIZE = 512


# enum kvl_fault of <kvlpack/kvlpack.h>, by value: the names PackError.kind takes.
FAULT_KINDS = ("none", "no_file", "folder", "permission", "not_regular", "read", "not_a_pack", "memory")


class PackError(ValueError):
    """A file that is not a valid pack, or a name or a size that the format
    cannot hold (an empty name, one over 128 bytes or holding a zero byte, a
    65,536th entry, 4 GiB of content). The message carries the library's
    reason; ``kind`` is the library's ``enum kvl_fault`` name for it in lower
    case without its prefix (``"not_a_pack"``), or None where the library
    gives none (a rule of the writer)."""

    def __init__(self, message: str, kind: Optional[str] = None) -> None:
        super().__init__(message)
        self.kind: Optional[str] = kind


def _library_file_name() -> str:
    """The shared library's file name on this system, as the build names it."""
    if sys.platform == "win32":
        return "kvlpack.dll"
    if sys.platform == "darwin":
        return "libkvlpack.1.dylib"
    return "libkvlpack.so.1"


def candidates() -> List[str]:
    """Where the library is looked for, in order: the copy a wheel carries
    beside this module, the path in KVLPACK_LIBRARY, then the system loader's
    search by file name."""
    name = _library_file_name()
    found = []
    carried = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    if os.path.exists(carried):
        found.append(carried)
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        found.append(named)
    found.append(name)
    return found


class _Buffer(ctypes.Structure):
    """Python's Py_buffer, as the C API declares it, to hold a buffer export
    for as long as the library uses the bytes."""

    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.py_object),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_Buffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_Buffer)]
_release_buffer.restype = None


class Lent:
    """The bytes of any object with the buffer protocol, held as an export
    (the way a memoryview holds them) until ``release()``: while it is held
    a bytearray cannot be resized and an mmap cannot be closed, so the
    address the library keeps stays valid. Read-only buffers (bytes, an mmap
    opened for reading) are lent as they are, without a copy."""

    __slots__ = ("_view", "address", "size")

    # Held by the class, so that an export ended while the interpreter shuts
    # down (when module globals may be gone) is still ended.
    _release = staticmethod(_release_buffer)

    def __init__(self, source: object) -> None:
        self._view: Optional[_Buffer] = None
        view = _Buffer()
        # PyBUF_SIMPLE: one contiguous run of bytes, read-only is fine; a
        # buffer that is not contiguous raises BufferError here.
        _get_buffer(source, ctypes.byref(view), 0)
        self._view = view
        self.address: int = view.buf or 0
        self.size: int = view.len

    def release(self) -> None:
        """Ends the export; the library must no longer use the bytes."""
        view, self._view = self._view, None
        if view is not None:
            self._release(ctypes.byref(view))

    def __del__(self) -> None:
        self.release()


#: kvl_visit and kvl_progress of <kvlpack/kvlpack.h>.
VISIT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_long)
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_ulonglong, ctypes.c_ulonglong)
#: kvl_source of <kvlpack/kvlpack.h>.
SOURCE = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

# The calls that take a microsecond: bound to a handle that keeps the GIL
# through them, since releasing and taking it back costs more than the call,
# and threads doing many of them would queue for it. Every other call
# releases the GIL, so that other threads run while it reads or writes.
SHORT_CALLS = ("kvl_count", "kvl_name", "kvl_size", "kvl_find", "kvl_find_match", "kvl_view")


def _declare(lib: ctypes.CDLL) -> None:
    """Declares every function of <kvlpack/kvlpack.h> as the header does.
    The writer's functions are declared where the library has them."""
    pack = ctypes.c_void_p
    writer = ctypes.c_void_p
    size_t = ctypes.c_size_t
    text = ctypes.c_char_p
    signatures: Dict[str, Tuple[Any, List[Any]]] = {
        "kvl_open_fault": (pack, [text, ctypes.POINTER(ctypes.c_int), text, size_t]),
        "kvl_open_memory": (pack, [ctypes.c_void_p, size_t, text, size_t]),
        "kvl_close": (None, [pack]),
        "kvl_count": (size_t, [pack]),
        "kvl_name": (ctypes.c_void_p, [pack, size_t, ctypes.POINTER(size_t)]),
        "kvl_size": (ctypes.c_uint32, [pack, size_t]),
        "kvl_find": (ctypes.c_long, [pack, text, size_t]),
        "kvl_find_match": (ctypes.c_long, [pack, text, size_t, ctypes.c_uint]),
        "kvl_list": (ctypes.c_long, [pack, text, size_t, ctypes.c_uint, VISIT, ctypes.c_void_p]),
        "kvl_view": (ctypes.c_void_p, [pack, size_t]),
        "kvl_read": (ctypes.c_int, [pack, size_t, ctypes.c_uint64, ctypes.c_void_p, size_t]),
        "kvl_version": (text, []),
    }
    writer_signatures: Dict[str, Tuple[Any, List[Any]]] = {
        "kvl_writer_open": (writer, [text, text, size_t]),
        "kvl_writer_add": (ctypes.c_int, [writer, text, size_t, ctypes.c_void_p, size_t]),
        "kvl_writer_add_file": (ctypes.c_int, [writer, text, size_t, text]),
        "kvl_writer_fault": (text, [writer]),
        "kvl_writer_commit": (ctypes.c_int, [writer, text, size_t]),
        "kvl_writer_discard": (None, [writer]),
        "kvl_writer_progress": (None, [writer, PROGRESS, ctypes.c_void_p]),
        "kvl_writer_add_source": (ctypes.c_int, [writer, text, size_t, SOURCE, ctypes.c_void_p]),
        "kvl_writer_add_from": (ctypes.c_int, [writer, text, size_t, pack, size_t]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    for name, (restype, argtypes) in writer_signatures.items():
        function = getattr(lib, name, None)
        if function is not None:
            function.restype = restype
            function.argtypes = argtypes


_loaded: Optional[ctypes.CDLL] = None
_short: Optional[ctypes.CDLL] = None
_loaded_path: str = ""
_loading = threading.Lock()


def library() -> ctypes.CDLL:
    """The shared library, loaded and declared at the first call. Raises
    OSError naming every place tried when none loads."""
    global _loaded, _loaded_path, _short
    loaded = _loaded
    if loaded is not None:  # loaded once, then only read: no lock needed
        return loaded
    with _loading:
        if _loaded is None:
            tried = []
            for path in candidates():
                try:
                    # errno is kept for the writer's failures to carry.
                    lib = ctypes.CDLL(path, use_errno=True)
                except OSError as error:
                    tried.append(f"{path} ({error})")
                    continue
                _declare(lib)
                # The same library again, as the system loader gives it once.
                short = ctypes.PyDLL(lib._name)
                _declare(short)
                _short = short
                _loaded, _loaded_path = lib, path
                break
            else:
                raise OSError("kvlpack: the shared library could not be loaded; tried " + "; ".join(tried) +
                              f". Set {LIBRARY_VARIABLE} to the path of {_library_file_name()}.")
        return _loaded


def short() -> ctypes.CDLL:
    """The library's handle for SHORT_CALLS, which keep the GIL."""
    library()
    assert _short is not None
    return _short


def library_path() -> str:
    """The path (or the file name, when the system loader found it) of the
    shared library in use, loading it if needed."""
    library()
    return _loaded_path


def writer_function(lib: ctypes.CDLL, name: str) -> Callable[..., Any]:
    """The writer's function NAME, or OSError when the library predates it."""
    function: Optional[Callable[..., Any]] = getattr(lib, name, None)
    if function is None:
        raise OSError(f"kvlpack: the shared library {_loaded_path} has no writer ({name}); it is older than this package")
    return function


def encode_path(path: PathArg) -> bytes:
    """A path as the library takes it: the system's bytes (UTF-8 on Windows,
    where the library takes UTF-8)."""
    given = os.fspath(path)
    if isinstance(given, bytes):
        return given
    if sys.platform == "win32":
        return given.encode("utf-8")
    return os.fsencode(given)


def encode_name(name: Union[str, bytes]) -> bytes:
    """A stored name's bytes: a str is UTF-8, with the bytes that are not
    UTF-8 given back by surrogateescape; bytes-like objects are taken as they
    are."""
    if isinstance(name, str):
        return name.encode("utf-8", "surrogateescape")
    if isinstance(name, (bytes, bytearray, memoryview)):
        return bytes(name)
    raise TypeError(f"a name is a str or bytes, not {type(name).__name__}")


def decode_name(raw: bytes) -> str:
    """A stored name as a str: UTF-8, each other byte a lone surrogate, so
    that encode_name gives back the very bytes."""
    return raw.decode("utf-8", "surrogateescape")


def system_error(number: int, text: str, path: str) -> OSError:
    """The OSError of errno NUMBER (FileNotFoundError for ENOENT, ...) with
    the library's reason TEXT, the path named once: as its filename, and not
    again at the head of the text, where the library puts it in quotes."""
    quoted = f"'{path}' "
    if text.startswith(quoted):
        text = text[len(quoted):]
    return OSError(number, text, path)


def file_error(path: PathArg, text: str, writing: bool = False) -> Optional[OSError]:
    """The OSError that the file system tells for PATH, a file to read (or,
    with writing, a pack to write), with TEXT as its reason; None when
    nothing is wrong with it as far as os.stat and os.access can tell."""
    where = os.fsdecode(os.fspath(path))
    if writing:
        if os.path.isdir(where):
            return system_error(errno.EISDIR, text, where)
        folder = os.path.dirname(where) or os.curdir
        if not os.path.exists(folder):
            return system_error(errno.ENOENT, text, where)
        if not os.path.isdir(folder):
            return system_error(errno.ENOTDIR, text, where)
        if not os.access(folder, os.W_OK | os.X_OK):
            return system_error(errno.EACCES, text, where)
        return None
    try:
        mode = os.stat(where).st_mode
    except OSError as error:
        return system_error(error.errno, text, where)
    if stat.S_ISDIR(mode):
        return system_error(errno.EISDIR, text, where)
    if not stat.S_ISREG(mode):
        return OSError(text if where in text else f"{where}: {text}")
    if not os.access(where, os.R_OK):
        return system_error(errno.EACCES, text, where)
    return None
