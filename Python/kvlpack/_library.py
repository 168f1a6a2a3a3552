# SPDX-License-Identifier: MIT
"""The shared library, found, loaded and declared once; the exceptions; and
the buffers lent to it.

Nothing here is public: the package's modules call the library through
``library()`` alone, so that importing kvlpack (and ``help(kvlpack)``) works
even where the library cannot be found, and the failure is said at the first
call that needs it.
"""
from __future__ import annotations

import ctypes
import errno
import os
import stat
import sys
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

# What the package takes for a path, and for a stored name.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The environment variable that names the shared library to load.
LIBRARY_VARIABLE = "KVLPACK_LIBRARY"

# A fault text is one line; the library cuts it to the buffer given.
FAULT_SIZE = 512


class PackError(ValueError):
    """A file that is not a valid pack, or a name or a size that the format
    cannot hold (an empty name, one over 128 bytes or holding a zero byte, a
    66,536th entry, 4 GiB of content). The message carries the library's
    reason."""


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
_loaded_path: str = ""
_loading = threading.Lock()


def library() -> ctypes.CDLL:
    """The shared library, loaded and declared at the first call. Raises
    OSError naming every place tried when none loads."""
    global _loaded, _loaded_path
    loaded = _loaded
    if loaded is not None:  # loaded once, then only read: no lock needed
        return loaded
    with _loading:
        if _loaded is None:
            tried = []
            for path in candidates():
                try:
                    lib = ctypes.CDLL(path)
                except OSError as error:
                    tried.append(f"{path} ({error})")
                    continue
                _declare(lib)
                _loaded, _loaded_path = lib, path
                break
            else:
                raise OSError("kvlpack: the shared library could not be loaded; tried " + "; ".join(tried) +
                              f". Set {LIBRARY_VARIABLE} to the path of {_library_file_name()}.")
        return _loaded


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


def file_error(path: PathArg, text: str, writing: bool = False) -> Optional[OSError]:
    """The OSError that the file system tells for PATH, a file to read (or,
    with writing, a pack to write), with TEXT as its reason; None when
    nothing is wrong with it as far as os.stat and os.access can tell."""
    where = os.fsdecode(os.fspath(path))
    if writing:
        if os.path.isdir(where):
            return IsADirectoryError(errno.EISDIR, text, where)
        folder = os.path.dirname(where) or os.curdir
        if not os.path.exists(folder):
            return FileNotFoundError(errno.ENOENT, text, where)
        if not os.path.isdir(folder):
            return NotADirectoryError(errno.ENOTDIR, text, where)
        if not os.access(folder, os.W_OK | os.X_OK):
            return PermissionError(errno.EACCES, text, where)
        return None
    try:
        mode = os.stat(where).st_mode
    except OSError as error:
        return type(error)(error.errno, text, where)
    if stat.S_ISDIR(mode):
        return IsADirectoryError(errno.EISDIR, text, where)
    if not stat.S_ISREG(mode):
        return OSError(f"{where}: {text}")
    if not os.access(where, os.R_OK):
        return PermissionError(errno.EACCES, text, where)
    return None
