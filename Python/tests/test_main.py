# SPDX-License-Identifier: MIT
"""python3 -m kvlpack -c, -l and -t, as a shell runs it: the pack it writes
against the format's layout, and the whole of standard output, standard
error and the exit status of each run."""
import sys

import pytest

from child import run_python
from conftest import pack_bytes


@pytest.fixture
def tree(tmp_path):
    """Files and folders to pack: d/ holds b, a and sub/c; top beside it."""
    (tmp_path / "d" / "sub").mkdir(parents=True)
    (tmp_path / "d" / "b").write_bytes(b"bee")
    (tmp_path / "d" / "a").write_bytes(b"")
    (tmp_path / "d" / "sub" / "c").write_bytes(b"sea")
    (tmp_path / "top").write_bytes(b"top")
    (tmp_path / "out").mkdir()
    return tmp_path


@pytest.mark.skipif(sys.platform == "win32", reason="names joined with '/'")
def test_create_walks_folders_in_sorted_order(tree):
    assert run_python(["-m", "kvlpack", "-c", "out/p.kvl", "d", "top", "./d/sub/"], tree) == (0, "", "")
    assert (tree / "out" / "p.kvl").read_bytes() == pack_bytes([
        (b"d/a", b""), (b"d/b", b"bee"), (b"d/sub/c", b"sea"), (b"top", b"top"), (b"./d/sub/c", b"sea")])
    assert run_python(["-m", "kvlpack", "-l", "out/p.kvl"], tree) == (0, "d/a\nd/b\nd/sub/c\ntop\n./d/sub/c\n", "")
    assert run_python(["-m", "kvlpack", "-t", "out/p.kvl"], tree) == \
        (0, "out/p.kvl: 5 entries, every one read whole\n", "")


def test_a_name_that_needs_escaping_is_listed_on_one_line(tmp_path):
    (tmp_path / "p.kvl").write_bytes(pack_bytes([(b"a\nb\\c\xff", b"x")]))
    assert run_python(["-m", "kvlpack", "-l", "p.kvl"], tmp_path) == (0, "a\\nb\\\\c\\xff\n", "")


USAGE = "usage: python3 -m kvlpack [-h] (-c PACK SRC... | -l PACK | -t PACK | -e PACK DIR)\n"

FAILURES = [
    (["-c", "p.kvl", "missing"], 1, "python3 -m kvlpack: [Errno 2] is not a regular file that can be read: 'missing'\n"),
    (["-c", "none/p.kvl", "top"], 1,
     "python3 -m kvlpack: [Errno 2] can not be written: No such file or directory: 'none/p.kvl'\n"),
    (["-c", "p.kvl", "n" * 129], 1, None),
    (["-l", "top"], 1,
     "python3 -m kvlpack: top: not a pack: the file is 3 bytes long, shorter than the 20-byte header\n"),
    (["-t", "missing"], 1, "python3 -m kvlpack: [Errno 2] no such file: 'missing'\n"),
    (["-c", "p.kvl"], 2, USAGE + "python3 -m kvlpack: error: -c takes a PACK and at least one SRC\n"),
    ([], 2, USAGE + "python3 -m kvlpack: error: one of the arguments -c -l -t -e is required\n"),
]


@pytest.mark.skipif(sys.platform == "win32", reason="the system's words of POSIX systems")
@pytest.mark.parametrize("arguments, status, error", FAILURES, ids=[" ".join(case[0]) or "none" for case in FAILURES])
def test_a_failure_is_said_and_nothing_written(tree, arguments, status, error):
    if error is None:  # a name over 128 bytes: the library's words for it
        (tree / ("n" * 129)).write_bytes(b"n")
        error = "python3 -m kvlpack: '" + "n" * 129 + "': the name is longer than 128 bytes\n"
    before = sorted(path.name for path in tree.iterdir())
    assert run_python(["-m", "kvlpack", *arguments], tree) == (status, "", error)
    assert sorted(path.name for path in tree.iterdir() if path.name != "n" * 129) == \
        [name for name in before if name != "n" * 129]
