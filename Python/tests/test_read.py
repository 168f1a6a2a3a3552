# SPDX-License-Identifier: MIT
"""Reading packs: every call of a Pack, from a file and from memory, the
errors with their exception types, and views used after close."""
import gc
import mmap
import os
import pathlib
import threading

import pytest

import kvlpack
from conftest import ENTRIES, EVERY_BYTE, last_of, pack_bytes


def open_as(kind: str, path: str, keep: list) -> kvlpack.Pack:
    """The pack file at PATH opened from the source of KIND; what must stay
    open for it (a file under an mmap) goes into KEEP."""
    if kind == "str":
        return kvlpack.open(path)
    if kind == "pathlib":
        return kvlpack.open(pathlib.Path(path))
    data = pathlib.Path(path).read_bytes()
    if kind == "bytes":
        return kvlpack.open(data)
    if kind == "bytearray":
        return kvlpack.open(bytearray(data))
    if kind == "memoryview":
        return kvlpack.open(memoryview(data))
    file = open(path, "rb")
    keep.append(file)
    mapping = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    keep.append(mapping)
    return kvlpack.open(mapping)


SOURCES = ["str", "pathlib", "bytes", "bytearray", "memoryview", "mmap"]


@pytest.mark.parametrize("kind", SOURCES)
def test_every_call_reads_the_pack(kind, sample):
    keep: list = []
    names = [name.decode("utf-8", "surrogateescape") for name, _ in ENTRIES]
    with open_as(kind, sample, keep) as pack:
        assert len(pack) == len(ENTRIES)
        assert list(pack) == names
        assert pack.names() == names
        for name, data in last_of(ENTRIES).items():
            text = name.decode("utf-8", "surrogateescape")
            for key in (text, name):
                assert key in pack
                view = pack[key]
                assert isinstance(view, memoryview) and view.readonly and view.format == "B"
                assert (bytes(view), pack.read(key), pack.size(key)) == (data, data, len(data))
        assert type(pack.read("a.txt")) is bytes
        # The name that is not UTF-8 comes back as a str that encodes to its bytes.
        assert "\udcff.bin" in pack.names()
        assert "\udcff.bin".encode("utf-8", "surrogateescape") == b"\xff.bin"
    assert pack.closed
    # The last view ends the export of an mmap source, which may then close.
    del view
    for item in keep[::-1]:
        item.close()


@pytest.mark.parametrize("name", ["missing", "A.TXT", "./a.txt", "", "n" * 129, b"a.tx", b"\xfe.bin"])
def test_a_name_not_in_the_pack(name, sample):
    with kvlpack.open(sample) as pack:
        assert name not in pack
        for call in (pack.__getitem__, pack.read, pack.size):
            with pytest.raises(KeyError):
                call(name)


@pytest.mark.parametrize("name", [3, None, 1.5])
def test_a_name_of_another_type(name, sample):
    with kvlpack.open(sample) as pack:
        for call in (pack.__contains__, pack.__getitem__, pack.read, pack.size):
            with pytest.raises(TypeError):
                call(name)


def test_names_is_a_copy(sample):
    with kvlpack.open(sample) as pack:
        pack.names().clear()
        assert len(pack.names()) == len(ENTRIES)


def test_an_empty_pack(tmp_path):
    path = tmp_path / "empty.kvl"
    path.write_bytes(pack_bytes([]))
    for source in (str(path), path.read_bytes()):
        with kvlpack.open(source) as pack:
            assert (len(pack), list(pack), "a" in pack) == (0, [], False)


def make_fifo(path: pathlib.Path) -> None:
    os.mkfifo(path)


def make_folder(path: pathlib.Path) -> None:
    path.mkdir()


def make_text(path: pathlib.Path) -> None:
    path.write_bytes(b"abc")


def make_short_pack(path: pathlib.Path) -> None:
    path.write_bytes(pack_bytes(ENTRIES)[:-1])


def make_nothing(path: pathlib.Path) -> None:
    pass


# Each: how the file is made, the exception, its exact reason.
OPEN_FAULTS = [
    (make_nothing, FileNotFoundError, "no such file"),
    (make_folder, IsADirectoryError, "it is a folder"),
    (make_fifo, OSError, "it is not a regular file"),
    (make_text, kvlpack.PackError, "not a pack: the file is 3 bytes long, shorter than the 20-byte header"),
    (make_short_pack, kvlpack.PackError,
     f"not a pack: the file is {len(pack_bytes(ENTRIES)) - 1} bytes long, FilesCount 7 and FilesSize "
     f"{sum(len(d) for _, d in ENTRIES)} make {len(pack_bytes(ENTRIES))}"),
]


@pytest.mark.parametrize("make, exception, reason", OPEN_FAULTS)
def test_a_file_that_does_not_open(tmp_path, make, exception, reason):
    path = tmp_path / "p.kvl"
    make(path)
    with pytest.raises(exception) as caught:
        kvlpack.open(str(path))
    assert type(caught.value) is exception
    if isinstance(caught.value, (FileNotFoundError, IsADirectoryError)):
        assert (caught.value.strerror, caught.value.filename) == (reason, str(path))
    else:
        assert str(caught.value) == f"{path}: {reason}"
    if exception is kvlpack.PackError:
        assert isinstance(caught.value, ValueError)
        # The same bytes in memory fail for the same reason.
        with pytest.raises(kvlpack.PackError, match=f"^{reason}$"):
            kvlpack.open(path.read_bytes())


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_a_file_that_may_not_be_read(tmp_path):
    path = tmp_path / "p.kvl"
    path.write_bytes(pack_bytes(ENTRIES))
    path.chmod(0)
    with pytest.raises(PermissionError, match="permission denied"):
        kvlpack.open(str(path))


@pytest.mark.parametrize("source, exception", [(3, TypeError), (None, TypeError),
                                               (memoryview(pack_bytes(ENTRIES))[::2], BufferError)])
def test_a_source_that_is_neither_path_nor_buffer(source, exception):
    with pytest.raises(exception):
        kvlpack.open(source)


# Every call of a closed pack, with an argument it takes.
CLOSED_CALLS = [
    ("len", lambda pack: len(pack)),
    ("iter", lambda pack: iter(pack)),
    ("names", lambda pack: pack.names()),
    ("in", lambda pack: "a.txt" in pack),
    ("[]", lambda pack: pack["a.txt"]),
    ("read", lambda pack: pack.read("a.txt")),
    ("size", lambda pack: pack.size("a.txt")),
]


@pytest.mark.parametrize("what, call", CLOSED_CALLS)
def test_a_closed_pack_refuses_every_call(sample, what, call):
    pack = kvlpack.open(sample)
    pack.close()
    pack.close()
    with pytest.raises(ValueError, match="the pack is closed"):
        call(pack)


@pytest.mark.parametrize("kind", SOURCES)
def test_views_outlive_the_pack(kind, sample):
    keep: list = []
    pack = open_as(kind, sample, keep)
    view = pack["sub/c.bin"]
    part = view[256:512]
    again = memoryview(view)
    pack.close()
    del pack
    gc.collect()
    assert (bytes(view), bytes(part), bytes(again)) == (EVERY_BYTE, bytes(range(256)), EVERY_BYTE)
    if kind == "mmap":
        # As mmap's own rule: no closing under a view in use.
        with pytest.raises(BufferError):
            keep[1].close()
    del view, part, again
    gc.collect()
    for item in keep[::-1]:
        item.close()


def test_a_buffer_is_held_while_the_pack_or_a_view_lives(sample):
    data = bytearray(pathlib.Path(sample).read_bytes())
    pack = kvlpack.open(data)
    view = pack["a.txt"]
    pack.close()
    with pytest.raises(BufferError):
        data.extend(b"more")
    assert bytes(view) == b"second a.txt"
    view.release()
    gc.collect()
    data.extend(b"more")
    assert data.endswith(b"second a.txtmore")


def test_threads_read_while_another_closes(sample):
    # Every read gives the entry's bytes until the pack is closed, then
    # ValueError; none sees a freed pack.
    pack = kvlpack.open(sample)
    started = threading.Barrier(5)
    outcomes: list = []

    def reader() -> None:
        seen = set()
        started.wait()
        for _ in range(3000):
            try:
                seen.add(bytes(pack["sub/c.bin"]) == EVERY_BYTE and pack.read("a.txt") == b"second a.txt"
                         and len(pack) == len(ENTRIES) and "b.bin" in pack)
            except ValueError:
                seen.add("closed")
        outcomes.append(seen)

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for thread in threads:
        thread.start()
    started.wait()
    pack.close()
    for thread in threads:
        thread.join()
    assert len(outcomes) == 4 and all(seen and seen <= {True, "closed"} for seen in outcomes)
