# SPDX-License-Identifier: MIT
"""Writing packs: whole packs against the format's layout and against the
kvlpack program, commit and discard, the old pack kept when a commit fails,
and every kind of entry refused with the Writer still usable."""
import gc
import mmap
import os
import pathlib
import subprocess

import pytest

import kvlpack
from conftest import ENTRIES, EVERY_BYTE, pack_bytes

OLD = pack_bytes([(b"old.txt", b"the pack that was there")])


def as_str(name: bytes) -> str:
    return name.decode("utf-8", "surrogateescape")


# The same entries given in each way write accepts: a list of pairs of str
# or bytes names, data as each kind of buffer, and a mapping.
ITEMS = [
    ("pairs of str names", [(as_str(name), data) for name, data in ENTRIES], ENTRIES),
    ("pairs of bytes and buffers", [(name, kind(data)) for (name, data), kind in
                                    zip(ENTRIES, [bytes, bytearray, memoryview, bytearray, bytes, memoryview, bytes])],
     ENTRIES),
    ("a mapping", {as_str(name): data for name, data in ENTRIES}, list(dict(ENTRIES).items())),
    ("nothing", [], []),
]


@pytest.mark.parametrize("what, items, entries", ITEMS, ids=[item[0] for item in ITEMS])
def test_write_gives_the_whole_pack(tmp_path, what, items, entries):
    path = tmp_path / "out.kvl"
    path.write_bytes(OLD)
    kvlpack.write(path, items)
    assert path.read_bytes() == pack_bytes(entries)
    with kvlpack.open(path) as pack:
        assert pack.names() == [as_str(name) for name, _ in entries]
        assert {name: pack.read(name) for name in pack} == {as_str(name): data for name, data in entries}
    # Nothing but the pack is left in the folder.
    assert os.listdir(tmp_path) == ["out.kvl"]


def test_an_mmap_is_held_until_commit(tmp_path):
    source = tmp_path / "source"
    source.write_bytes(EVERY_BYTE)
    with open(source, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapping:
        writer = kvlpack.Writer(tmp_path / "out.kvl")
        writer.add("m", mapping)
        with pytest.raises(BufferError):
            mapping.close()
        writer.commit()
    assert (tmp_path / "out.kvl").read_bytes() == pack_bytes([(b"m", EVERY_BYTE)])


def test_a_bytearray_is_held_until_discard(tmp_path):
    data = bytearray(b"abc")
    writer = kvlpack.Writer(tmp_path / "out.kvl")
    writer.add("a", data)
    with pytest.raises(BufferError):
        data.extend(b"d")
    writer.discard()
    data.extend(b"d")
    assert data == b"abcd" and not (tmp_path / "out.kvl").exists()


def test_the_same_bytes_as_the_kvlpack_program(tmp_path, program):
    # The files of the pack, made in a folder where both write.
    files = {"a.txt": b"abc", "b.bin": b"", "sub/c.bin": EVERY_BYTE, "\udcff.bin": b"not utf-8"}
    for name, data in files.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(data)
    order = ["a.txt", "b.bin", "sub/c.bin", "\udcff.bin", "a.txt"]
    subprocess.run([program, *order], cwd=tmp_path, check=True, capture_output=True)
    expected = (tmp_path / "out.kvl").read_bytes()
    with kvlpack.Writer(tmp_path / "files.kvl") as writer:
        for name in order:
            writer.add_file(name, tmp_path / name)
    kvlpack.write(tmp_path / "memory.kvl", [(name, files[name]) for name in order])
    assert (tmp_path / "files.kvl").read_bytes() == expected
    assert (tmp_path / "memory.kvl").read_bytes() == expected
    assert expected == pack_bytes([(os.fsencode(name), files[name]) for name in order])


def test_with_commits_at_the_end_and_not_before(tmp_path):
    path = tmp_path / "out.kvl"
    path.write_bytes(OLD)
    with kvlpack.Writer(str(path)) as writer:
        writer.add("a.txt", b"abc")
        assert path.read_bytes() == OLD
    assert writer.finished
    assert path.read_bytes() == pack_bytes([(b"a.txt", b"abc")])
    with pytest.raises(ValueError, match="committed or discarded"):
        writer.add("b", b"")


def test_with_discards_on_an_exception(tmp_path):
    path = tmp_path / "out.kvl"
    path.write_bytes(OLD)
    with pytest.raises(RuntimeError, match="stop"):
        with kvlpack.Writer(path) as writer:
            writer.add("a.txt", b"abc")
            raise RuntimeError("stop")
    assert writer.finished
    assert path.read_bytes() == OLD and os.listdir(tmp_path) == ["out.kvl"]


def delete(path: pathlib.Path) -> None:
    path.unlink()


def grow(path: pathlib.Path) -> None:
    with open(path, "ab") as file:
        file.write(b"more")


def shrink(path: pathlib.Path) -> None:
    path.write_bytes(b"")


def into_folder(path: pathlib.Path) -> None:
    path.unlink()
    path.mkdir()


# A file added, then changed before the commit, and what the commit raises.
CHANGES = [(delete, FileNotFoundError), (grow, OSError), (shrink, OSError), (into_folder, IsADirectoryError)]


@pytest.mark.parametrize("change, exception", CHANGES)
def test_a_failed_commit_keeps_the_old_pack(tmp_path, change, exception):
    path = tmp_path / "out.kvl"
    path.write_bytes(OLD)
    added = tmp_path / "added"
    added.write_bytes(b"abc")
    writer = kvlpack.Writer(path)
    writer.add("first", b"in memory")
    writer.add_file("added", added)
    change(added)
    with pytest.raises(exception) as caught:
        writer.commit()
    assert type(caught.value) is exception
    assert str(caught.value)
    assert writer.finished
    assert path.read_bytes() == OLD
    # No temporary file is left beside the pack.
    assert sorted(os.listdir(tmp_path)) == (["added", "out.kvl"] if added.exists() else ["out.kvl"])


# Entries the format cannot hold, or that are not entries at all.
REFUSED = [
    ("", b"x", kvlpack.PackError),
    (b"", b"x", kvlpack.PackError),
    ("n" * 129, b"x", kvlpack.PackError),
    ("\u00e9" * 65, b"x", kvlpack.PackError),  # 130 bytes of UTF-8
    ("a\0b", b"x", kvlpack.PackError),
    (3, b"x", TypeError),
    ("a", "text", TypeError),
    ("a", 3, TypeError),
]


@pytest.mark.parametrize("name, data, exception", REFUSED)
def test_a_refused_entry_leaves_the_writer_usable(tmp_path, name, data, exception):
    path = tmp_path / "out.kvl"
    with kvlpack.Writer(path) as writer:
        writer.add("before", b"1")
        with pytest.raises(exception) as caught:
            writer.add(name, data)
        assert type(caught.value) is exception and str(caught.value)
        writer.add("n" * 128, b"2")
    assert path.read_bytes() == pack_bytes([(b"before", b"1"), (b"n" * 128, b"2")])


def make_folder(path: pathlib.Path) -> None:
    path.mkdir()


def make_nothing(path: pathlib.Path) -> None:
    pass


def make_huge(path: pathlib.Path) -> None:
    # 4 GiB, sparse: the size alone is too large.
    with open(path, "wb") as file:
        file.truncate(1 << 32)


@pytest.mark.parametrize("make, exception", [(make_nothing, FileNotFoundError), (make_folder, IsADirectoryError),
                                             (make_huge, kvlpack.PackError)])
def test_a_refused_file_leaves_the_writer_usable(tmp_path, make, exception):
    file = tmp_path / "file"
    make(file)
    path = tmp_path / "out.kvl"
    with kvlpack.Writer(path) as writer:
        with pytest.raises(exception) as caught:
            writer.add_file("file", file)
        assert type(caught.value) is exception and str(caught.value)
        writer.add("after", b"abc")
    assert path.read_bytes() == pack_bytes([(b"after", b"abc")])


def test_at_most_65535_entries(tmp_path):
    path = tmp_path / "out.kvl"
    with kvlpack.Writer(path) as writer:
        for index in range(65535):
            writer.add(b"%d" % index, b"")
        with pytest.raises(kvlpack.PackError):
            writer.add("one more", b"")
    with kvlpack.open(path) as pack:
        assert len(pack) == 65535 and pack.names()[-1] == "65534" and "one more" not in pack


@pytest.mark.parametrize("where, exception", [("out.kvl", IsADirectoryError), ("missing/out.kvl", FileNotFoundError)])
def test_a_writer_where_no_pack_can_be(tmp_path, where, exception):
    # The Writer refuses the path at once, or its commit does.
    (tmp_path / "out.kvl").mkdir()
    with pytest.raises(exception) as caught:
        with kvlpack.Writer(tmp_path / where) as writer:
            writer.add("a", b"abc")
    assert str(caught.value)
    assert os.listdir(tmp_path) == ["out.kvl"] and os.listdir(tmp_path / "out.kvl") == []


def test_a_writer_dropped_unfinished_writes_nothing(tmp_path):
    path = tmp_path / "out.kvl"
    path.write_bytes(OLD)
    writer = kvlpack.Writer(path)
    writer.add("a", b"abc")
    del writer
    gc.collect()
    assert path.read_bytes() == OLD and os.listdir(tmp_path) == ["out.kvl"]


def test_discard_leaves_the_path_as_it_was(tmp_path):
    path = tmp_path / "out.kvl"
    path.write_bytes(OLD)
    writer = kvlpack.Writer(path)
    writer.add("a", b"abc")
    writer.discard()
    writer.discard()
    assert writer.finished and path.read_bytes() == OLD and os.listdir(tmp_path) == ["out.kvl"]
    with pytest.raises(ValueError):
        writer.commit()
