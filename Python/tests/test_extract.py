# SPDX-License-Identifier: MIT
"""Pack.extractall and Pack.extract against the kvlunpack program: hostile
names, planted links, files already there, chosen names and folders, from a
pack file and from a pack in memory, with one worker and with eight, must
leave exactly the files kvlunpack leaves and report exactly what it says."""
import os
import subprocess
import sys
from typing import Dict, List, Optional, Tuple

import pytest

import kvlpack
from conftest import pack_bytes

# Each case: the pack's entries, what the world holds before (a path ending
# in "/" is a folder, "->T" a link to T), and the names chosen (None: all).
CASES = {
    "Hostile": ([(b"../up.txt", b"up"), (b"/abs/x", b"abs"), (b"a/../../x", b"climb"), (b"C:\\w\\b", b"drive"),
                 (b"ok/fine", b"fine"), (b"x/", b""), (b".", b"dot"), (b"a\\b", b"back")], {}, None),
    "PlantedLinks": ([(b"ln/x", b"through"), (b"top", b"top"), (b"deep/ln2/y", b"y")],
                     {"out/ln": "->../outside", "out/top": "->../outside/t", "out/deep/": "",
                      "out/deep/ln2": "->/tmp"}, None),
    "AlreadyThere": ([(b"keep", b"new"), (b"d", b"one"), (b"d", b"two")], {"out/keep": "old"}, None),
    "ChosenNamesAndFolders": ([(b"sprites/a", b"a"), (b"sprites\\b", b"b"), (b"other/c", b"c"), (b"top", b"t")],
                              {}, ["missing", "sprites/", "top", "none/"]),
}


def tree(root: str) -> Dict[str, str]:
    """Every path below ROOT with what it is: a folder, a link and where to,
    or a file and its bytes."""
    found: Dict[str, str] = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                found[key] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                found[key] = "folder"
            else:
                with open(path, "rb") as handle:
                    found[key] = "file " + handle.read().decode("latin-1")
    return found


def world(root: str, before: Dict[str, str], entries: List[Tuple[bytes, bytes]]) -> None:
    """Makes ROOT with the pack, an empty out/ and outside/, and BEFORE."""
    os.makedirs(os.path.join(root, "out"))
    os.makedirs(os.path.join(root, "outside"))
    with open(os.path.join(root, "pack.kvl"), "wb") as handle:
        handle.write(pack_bytes(entries))
    for path, what in sorted(before.items()):
        full = os.path.join(root, path)
        if what.startswith("->"):
            os.symlink(what[2:], full)
        elif path.endswith("/"):
            os.makedirs(full, exist_ok=True)
        else:
            with open(full, "w") as handle:
                handle.write(what)


@pytest.fixture
def unpacker() -> str:
    path = os.environ.get("KVLUNPACK_PROGRAM")
    if not path:
        pytest.skip("KVLUNPACK_PROGRAM names no kvlunpack program")
    return path


@pytest.mark.skipif(sys.platform == "win32", reason="links are planted the POSIX way")
@pytest.mark.parametrize("jobs", [1, 8])
@pytest.mark.parametrize("in_memory", [False, True])
@pytest.mark.parametrize("case", sorted(CASES))
def test_extractall_does_what_kvlunpack_does(tmp_path, unpacker: str, case: str, jobs: int, in_memory: bool) -> None:
    entries, before, names = CASES[case]
    ours, theirs = str(tmp_path / "ours"), str(tmp_path / "theirs")
    world(ours, before, entries)
    world(theirs, before, entries)
    run = subprocess.run([unpacker, "-j", str(jobs), "-C", "out", "pack.kvl"] + (names or []), cwd=theirs,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    said = [line[len("KVL:\t"):] for line in run.stderr.decode("utf-8", "surrogateescape").splitlines()
            if not line.startswith("KVL:\tRemoving leading ")]
    with open(os.path.join(ours, "pack.kvl"), "rb") as handle:
        source: object = handle.read() if in_memory else os.path.join(ours, "pack.kvl")
    failed: Optional[List[Tuple[str, str]]] = None
    with kvlpack.open(source) as pack:
        try:
            pack.extractall(os.path.join(ours, "out"), names, jobs=jobs)
        except kvlpack.ExtractError as error:
            failed = error.failed
    assert tree(ours) == tree(theirs)
    assert [reason for _, reason in (failed or [])] == said
    assert (failed is not None) == (run.returncode == 1)
    assert run.stdout == b""


def test_extract_error_names_each_entry(tmp_path) -> None:
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "keep").write_text("old")
    with kvlpack.open(pack_bytes([(b"keep", b"new"), (b"../a/../../x", b"x"), (b"fine", b"f")])) as pack:
        with pytest.raises(kvlpack.ExtractError) as caught:
            pack.extractall(tmp_path / "out", ["nope", "keep", "../a/../../x", "fine"])
    assert isinstance(caught.value, OSError)
    assert caught.value.failed == [
        ("nope", "File 'nope' is not in the pack!"),
        ("keep", "File 'keep' is already there, not replaced (-o replaces it)!"),
        ("../a/../../x", "File '../a/../../x' holds a '..' component, not extracted!"),
    ]
    assert (tmp_path / "out" / "fine").read_bytes() == b"f"
    assert (tmp_path / "out" / "keep").read_text() == "old"


def test_extract_one_name_replacing_and_synced(tmp_path) -> None:
    (tmp_path / "keep").write_text("old")
    with kvlpack.open(pack_bytes([(b"keep", b"new"), (b"other", b"o")])) as pack:
        pack.extract("keep", tmp_path, replace=True, sync=True)
    assert sorted(os.listdir(tmp_path)) == ["keep"]
    assert (tmp_path / "keep").read_bytes() == b"new"


def test_a_folder_that_is_not_there_is_said(tmp_path) -> None:
    with kvlpack.open(pack_bytes([(b"a", b"a")])) as pack:
        with pytest.raises(FileNotFoundError) as caught:
            pack.extractall(tmp_path / "missing")
        with pytest.raises(ValueError):
            pack.extractall(tmp_path, jobs=-1)
    assert "Can not open folder" in str(caught.value)


def test_command_line_extracts(tmp_path) -> None:
    (tmp_path / "out").mkdir()
    (tmp_path / "p.kvl").write_bytes(pack_bytes([(b"d/a", b"a"), (b"../b", b"b")]))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(kvlpack.__file__)))
    run = subprocess.run([sys.executable, "-m", "kvlpack", "-e", str(tmp_path / "p.kvl"), str(tmp_path / "out")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"", b"")
    assert tree(str(tmp_path / "out")) == {"d": "folder", os.path.join("d", "a"): "file a", "b": "file b"}
    run = subprocess.run([sys.executable, "-m", "kvlpack", "-e", str(tmp_path / "p.kvl"), str(tmp_path / "out")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=False)
    assert run.returncode == 1
    assert run.stderr == (b"python3 -m kvlpack: File 'd/a' is already there, not replaced (-o replaces it)!\n"
                          b"python3 -m kvlpack: File '../b' is already there, not replaced (-o replaces it)!\n")
