# SPDX-License-Identifier: MIT
"""A Pack as a mapping, the lookups that take '/' and '\\' and ASCII case
alike, the folder listing, and the kind of a PackError: against a pack built
from the format's layout, with names as Windows and other systems write them."""
import pytest

import kvlpack
from conftest import pack_bytes

ENTRIES = [
    (b"a\\b\\c.png", b"1"),
    (b"Textures/Wall.png", b"22"),
    (b"top.txt", b"3"),
    (b"Textures/sub/x.bin", b"4"),
    (b"top.txt", b"55"),
]


@pytest.fixture
def pack(tmp_path):
    path = tmp_path / "mixed.kvl"
    path.write_bytes(pack_bytes(ENTRIES))
    with kvlpack.open(path) as opened:
        yield opened


def test_a_pack_is_a_mapping_of_its_last_entries(pack):
    keys = ["a\\b\\c.png", "Textures/Wall.png", "top.txt", "Textures/sub/x.bin"]
    last = {"a\\b\\c.png": b"1", "Textures/Wall.png": b"22", "top.txt": b"55", "Textures/sub/x.bin": b"4"}
    assert pack.keys() == keys
    assert [bytes(view) for view in pack.values()] == [last[key] for key in keys]
    assert [(name, bytes(view)) for name, view in pack.items()] == list(last.items())
    assert {name: bytes(view) for name, view in dict(pack).items()} == last
    assert bytes(pack.get("top.txt", b"")) == b"55"
    assert pack.get("missing") is None and pack.get("missing", 7) == 7 and pack.get(b"missing", None) is None
    # Unlike a dict's, its length and iteration are every entry.
    assert len(pack) == 5 and list(pack) == keys[:3] + ["Textures/sub/x.bin", "top.txt"]


FINDS = [
    ("a/b/c.png", {}, None),
    ("a/b/c.png", {"separators": True}, "a\\b\\c.png"),
    ("a\\b\\c.png", {}, "a\\b\\c.png"),
    ("textures/wall.png", {}, None),
    ("textures/wall.png", {"case": True}, "Textures/Wall.png"),
    ("TEXTURES\\WALL.PNG", {"case": True}, None),
    ("TEXTURES\\WALL.PNG", {"separators": True, "case": True}, "Textures/Wall.png"),
    (b"top.txt", {"case": True}, "top.txt"),
    ("\ud800", {"separators": True}, None),
    ("", {}, None),
]


@pytest.mark.parametrize("name, options, found", FINDS)
def test_find_matches_as_the_library_does(pack, name, options, found):
    assert pack.find(name, **options) == found


LISTS = [
    ("", {}, ["a\\b\\c.png", "Textures/", "top.txt", "top.txt"]),
    ("", {"separators": True}, ["a/", "Textures/", "top.txt", "top.txt"]),
    ("/", {}, ["a\\b\\c.png", "Textures/", "top.txt", "top.txt"]),
    ("Textures", {}, ["Textures/Wall.png", "Textures/sub/"]),
    ("textures/", {"case": True}, ["Textures/Wall.png", "Textures/sub/"]),
    ("a", {"separators": True}, ["a\\b/"]),
    ("a/b", {"separators": True}, ["a\\b\\c.png"]),
    (b"Textures/sub", {}, ["Textures/sub/x.bin"]),
]


@pytest.mark.parametrize("folder, options, listed", LISTS)
def test_list_gives_a_folder_as_the_library_does(pack, folder, options, listed):
    assert pack.list(folder, **options) == listed


@pytest.mark.parametrize("folder, options", [("textures", {}), ("a", {}), ("top.txt", {}), ("x" * 129, {})])
def test_list_of_a_folder_not_in_the_pack(pack, folder, options):
    with pytest.raises(KeyError):
        pack.list(folder, **options)


def test_a_pack_error_says_its_kind(tmp_path):
    (tmp_path / "text.kvl").write_bytes(b"not a pack at all, only text")
    for source in (tmp_path / "text.kvl", b"not a pack at all, only text"):
        with pytest.raises(kvlpack.PackError) as caught:
            kvlpack.open(source)
        assert caught.value.kind == "not_a_pack"
    writer = kvlpack.Writer(tmp_path / "out.kvl")
    with pytest.raises(kvlpack.PackError) as caught:
        writer.add("", b"")
    assert caught.value.kind is None and str(caught.value) == "'': the name is empty"
    writer.discard()
