# SPDX-License-Identifier: MIT
"""The Python examples of the README and of the library reference run as
they are written, and the README's prints what its comments say. Skipped
where the tests run without the source tree's documents (from an installed
wheel)."""
import os
import pathlib
import re
import subprocess
import sys
from typing import List

import pytest

import kvlpack

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def examples(document: str) -> List[str]:
    """Every ```python block of DOCUMENT, a path below the source tree."""
    path = SOURCE / document
    if not path.exists():
        pytest.skip(f"no {document} here")
    return re.findall(r"^```python\n(.*?)^```$", path.read_text(encoding="utf-8"), re.S | re.M)


def run(code: str, folder: pathlib.Path) -> str:
    """CODE run by this Python in FOLDER, with the package under test; its
    standard output."""
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(kvlpack.__file__).parent.parent),
                       PYTHONDONTWRITEBYTECODE="1")
    # The library in use, by a path that holds in another folder.
    if os.sep in kvlpack.library_path():
        environment["KVLPACK_LIBRARY"] = os.path.abspath(kvlpack.library_path())
    done = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True, env=environment)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    return done.stdout


def test_the_readme_example_prints_what_it_says(tmp_path):
    blocks = examples("README.md")
    assert len(blocks) == 1
    assert run(blocks[0], tmp_path) == "['hello.txt', 'empty.bin']\nb'hello, world\\n'\n"


def test_the_library_reference_examples_run(tmp_path):
    blocks = examples("docs/library.md")
    assert len(blocks) == 2
    # What they read: a pack with hello.txt, and the file art/a.png.
    kvlpack.write(tmp_path / "out.kvl", {"hello.txt": b"hello, world\n", "empty.bin": b""})
    (tmp_path / "art").mkdir()
    (tmp_path / "art" / "a.png").write_bytes(b"\x89PNG")
    assert run(blocks[0], tmp_path) == "2 entries\n13 hello.txt\n0 empty.bin\nhello, world\n\n"
    run(blocks[1], tmp_path)
    with kvlpack.open(tmp_path / "out.kvl") as pack:
        assert [(name, pack.read(name)) for name in pack] == [("hello.txt", b"hello, world\n"),
                                                              ("sprites/a.png", b"\x89PNG")]
