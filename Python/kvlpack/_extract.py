# SPDX-License-Identifier: MIT
"""Extraction, over the library's kvl_extract: every rule of kvlunpack's (no
name outside the folder, no link followed, nothing replaced unless asked, no
half file under its name) is the library's; this module only hands it the
options and gathers its reports."""
from __future__ import annotations

import ctypes
import errno
import os
from typing import Any, Iterable, List, Optional, Tuple, Union

from ._library import FAULT_SIZE, PathArg, decode_name, encode_name, encode_path, library


class ExtractError(OSError):
    """Some entries were not extracted: refused (a name that would leave the
    folder, a link in the way, a file already there) or failed (no space, no
    permission). Every entry that could be extracted was. ``failed`` lists
    ``(name, reason)`` in the order of the library's reports: the names given
    that are in no entry and no folder first, as given, then the entries in
    table order, each with the words kvlunpack prints for it."""

    def __init__(self, failed: List[Tuple[str, str]]) -> None:
        first = failed[0][1] if failed else "nothing was extracted"
        more = f" (and {len(failed) - 1} more)" if len(failed) > 1 else ""
        super().__init__(f"{first}{more}")
        self.failed = failed


class _Options(ctypes.Structure):
    """struct kvl_extract_options."""
    _fields_ = [("size", ctypes.c_size_t), ("jobs", ctypes.c_uint), ("replace", ctypes.c_int),
                ("sync", ctypes.c_int), ("names", ctypes.POINTER(ctypes.c_char_p)),
                ("names_count", ctypes.c_size_t)]


_Report = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_long, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p)


def _function() -> Any:
    """kvl_extract, declared once; OSError when the library predates it."""
    lib = library()
    function = getattr(lib, "kvl_extract", None)
    if function is None:
        raise OSError("kvlpack: the shared library has no kvl_extract; it is older than this package")
    if function.restype is not ctypes.c_int or function.argtypes is None:
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(_Options), _Report, ctypes.c_void_p,
                             ctypes.c_char_p, ctypes.c_size_t]
    return function


def extract(pointer: int, path: PathArg, names: Optional[Iterable[Union[str, bytes]]], jobs: int, replace: bool,
            sync: bool) -> None:
    """Extracts the pack at POINTER into PATH as kvl_extract does; raises
    ExtractError afterwards when some entry was not extracted, and
    FileNotFoundError, NotADirectoryError or OSError when nothing could
    start."""
    if not isinstance(jobs, int) or jobs < 0:
        raise ValueError(f"jobs is a number of workers, 0 or more, not {jobs!r}")
    chosen = None if names is None else [encode_name(name) for name in names]
    options = _Options(ctypes.sizeof(_Options), jobs, 1 if replace else 0, 1 if sync else 0, None, 0)
    if chosen is not None:
        array = (ctypes.c_char_p * (len(chosen) + 1))(*chosen)
        options.names = ctypes.cast(array, ctypes.POINTER(ctypes.c_char_p))
        options.names_count = len(chosen)
    lib = library()
    failed: List[Tuple[str, str]] = []

    def report(_context: Any, index: int, outcome: int, given: Optional[bytes], reason: Optional[bytes]) -> None:
        if reason is None:
            return
        if index < 0:
            name = decode_name(given or b"")
        else:
            length = ctypes.c_size_t(0)
            stored = lib.kvl_name(pointer, index, ctypes.byref(length))
            name = decode_name(ctypes.string_at(stored, length.value))
        failed.append((name, reason.decode("utf-8", "surrogateescape")))

    fault = ctypes.create_string_buffer(FAULT_SIZE)
    # A plain CDLL call: the interpreter's lock is released while it runs,
    # and taken again for each report, which comes on this thread.
    status = _function()(pointer, encode_path(path), ctypes.byref(options), _Report(report), None, fault, FAULT_SIZE)
    if status < 0:
        text = fault.value.decode("utf-8", "replace")
        where = os.fsdecode(os.fspath(path))
        if not os.path.exists(where):
            raise FileNotFoundError(errno.ENOENT, text, where)
        if not os.path.isdir(where):
            raise NotADirectoryError(errno.ENOTDIR, text, where)
        raise OSError(text)
    if status != 0:
        raise ExtractError(failed)
