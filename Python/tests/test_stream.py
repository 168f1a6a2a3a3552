# SPDX-License-Identifier: MIT
"""Streams both ways: file objects over entries, mapped and not; a Writer
fed by file objects, iterables of chunks and entries of other packs, each
pack it writes compared whole with the format's layout."""
import copy
import io
import os
import pickle

import pytest

import kvlpack
from conftest import EVERY_BYTE, pack_bytes

LINES = b"first line\nsecond\n\nlast, without an end"
BIG = os.urandom(3 << 20)  # over the library's buffer of 1 MiB


@pytest.fixture
def lines_pack(tmp_path):
    path = tmp_path / "lines.kvl"
    path.write_bytes(pack_bytes([(b"lines", b"an older entry"), (b"empty", b""), (b"lines", LINES)]))
    return path


@pytest.mark.parametrize("mapped", [True, False])
def test_a_file_object_reads_the_last_entry(lines_pack, mapped):
    with kvlpack.open(lines_pack) as pack:
        file = pack.open("lines", mapped=mapped)
    assert isinstance(file, io.BufferedIOBase) and file.readable() and file.seekable() and not file.writable()
    with file:
        assert file.read(5) == b"first" and file.tell() == 5
        assert file.read() == LINES[5:] and file.read() == b""
        assert file.seek(-4, os.SEEK_END) == len(LINES) - 4 and file.read(100) == b" end"
        file.seek(6)
        into = bytearray(4)
        assert file.readinto(into) == 4 and into == b"line"
        assert file.seek(2, os.SEEK_CUR) == 12 and file.readline() == b"econd\n"
        file.seek(0)
        assert list(file) == [b"first line\n", b"second\n", b"\n", b"last, without an end"]
        assert file.seek(100) == 100 and file.read() == b""
        for misuse in (copy.copy, copy.deepcopy, pickle.dumps):
            with pytest.raises(TypeError):
                misuse(file)
    assert file.closed
    with pytest.raises(ValueError):
        file.read()
    with kvlpack.open(lines_pack) as pack, pack.open("empty", mapped=mapped) as empty:
        assert empty.read() == b"" and empty.readline() == b""
        with pytest.raises(KeyError):
            pack.open("missing")


def test_a_pack_cut_shorter_is_an_error_unmapped(tmp_path):
    path = tmp_path / "cut.kvl"
    path.write_bytes(pack_bytes([(b"a", b"x" * 1000)]))
    with kvlpack.open(path) as pack:
        unmapped = pack.open("a", mapped=False)
        os.truncate(path, 20 + 136 + 10)  # the table stays; the content is cut
        with pytest.raises(OSError):
            pack.read("a")
        with pytest.raises(OSError):
            unmapped.read()
        assert unmapped.read(10) == b"x" * 10  # what is still there reads


class ReadOnly:
    """A file object with read() alone, no readinto."""

    def __init__(self, data: bytes) -> None:
        self._file = io.BytesIO(data)

    def read(self, size: int = -1) -> bytes:
        return self._file.read(min(size, 1000))


def chunks(data, size):
    for start in range(0, len(data), size):
        yield memoryview(data)[start:start + size]


def test_the_writer_streams_every_kind_of_source(tmp_path, lines_pack):
    (tmp_path / "input.bin").write_bytes(BIG)
    path = tmp_path / "out.kvl"
    with kvlpack.open(lines_pack) as other, open(tmp_path / "input.bin", "rb") as opened:
        with kvlpack.Writer(path) as writer:
            writer.add("bytesio", io.BytesIO(EVERY_BYTE))
            writer.add("open file", opened)
            writer.add("generator", chunks(BIG, 65537))
            writer.add("list of chunks", [b"ab", bytearray(b""), memoryview(b"cd")])
            writer.add("mapped entry", other.open("lines"))
            writer.add("unmapped entry", other.open("lines", mapped=False))
            writer.add("read alone", ReadOnly(BIG))
            writer.add("empty generator", iter(()))
            writer.add("buffer", b"plain")
    assert path.read_bytes() == pack_bytes([
        (b"bytesio", EVERY_BYTE), (b"open file", BIG), (b"generator", BIG), (b"list of chunks", b"abcd"),
        (b"mapped entry", LINES), (b"unmapped entry", LINES), (b"read alone", BIG), (b"empty generator", b""),
        (b"buffer", b"plain")])


def test_a_source_that_fails_fails_the_commit(tmp_path):
    path = tmp_path / "out.kvl"
    path.write_bytes(b"old")

    def failing():
        yield b"some bytes"
        raise RuntimeError("the generator gave up")

    writer = kvlpack.Writer(path)
    writer.add("ok", b"ok")
    writer.add("failing", failing())
    with pytest.raises(RuntimeError, match="the generator gave up"):
        writer.commit()
    assert not writer.committed and path.read_bytes() == b"old" and os.listdir(tmp_path) == ["out.kvl"]
    with pytest.raises(TypeError):
        kvlpack.Writer(path).add("a", 123)  # type: ignore[arg-type]


def test_add_from_rebuilds_a_pack_with_one_entry_changed(tmp_path):
    old = [(b"a", b"alpha"), (b"big", BIG), (b"changed", b"old bytes"), (b"a", b"second a")]
    (tmp_path / "old.kvl").write_bytes(pack_bytes(old))
    with kvlpack.open(tmp_path / "old.kvl") as pack:
        writer = kvlpack.Writer(tmp_path / "old.kvl")
        for name in pack.keys():
            if name == "changed":
                writer.add(name, b"new bytes")
            else:
                writer.add_from(pack, name)
        writer.add_from(pack, "a", as_name="copy of a")
        with pytest.raises(KeyError):
            writer.add_from(pack, "missing")
    writer.commit()  # the pack was closed: the writer held its handle
    assert (tmp_path / "old.kvl").read_bytes() == pack_bytes([
        (b"a", b"second a"), (b"big", BIG), (b"changed", b"new bytes"), (b"copy of a", b"second a")])
