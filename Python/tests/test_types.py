# SPDX-License-Identifier: MIT
"""The package's types: mypy --strict passes on the package, on a program
that makes every public call, and on the Python examples of the README and of
the library reference; it fails on the misuses a type checker must catch.
And help() shows no private constructor arguments."""
import importlib.util
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

import kvlpack
from typed_usage import main

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]

# What mypy must refuse: each a program of one line after the import, and the
# call it names.
MISUSES = {
    "add_of_an_int": 'kvlpack.Writer("a.kvl").add("a", 123)',
    "open_of_a_float": "kvlpack.open(3.5)",
    "write_of_an_int": 'kvlpack.write("a.kvl", 5)',
}


def test_every_public_call_runs(tmp_path):
    assert main(tmp_path) == [
        "1.4.0", kvlpack.library_version(), "KVLPACK_LIBRARY", os.path.basename(kvlpack.library_path()),
        True, True, (1, 1),
        3, ["hello.txt", "view", "sprites/a.png"], ["hello.txt", "view", "sprites/a.png"], True, b"in place", 8,
        b"hello, world\n", ["hello.txt", "view", "sprites/a.png"], 3, ["hello.txt", "view", "sprites/a.png"],
        "sprites/a.png", None, b"", ["hello.txt", "view", "sprites/"], ["sprites/a.png"],
        b"hello", b"in place",
        [("file object", b"from a file"), ("chunks", b"\0\1\2"), ("entry file", b"in place"),
         ("hello.txt", b"hello, world\n"), ("copied", b"in place")],
        True, ["a/b.txt"], "not_a_pack"]


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy (Debian's python3-mypy) is not installed")
def test_mypy_strict_passes_on_use_and_fails_on_misuse(tmp_path):
    programs = [HERE / "typed_usage.py"]
    for document in ("README.md", "docs/library.md"):
        path = SOURCE / document
        if path.exists():
            blocks = re.findall(r"^```python\n(.*?)^```$", path.read_text(encoding="utf-8"), re.S | re.M)
            for number, block in enumerate(blocks):
                program = tmp_path / f"{path.stem.lower()}_example_{number}.py"
                program.write_text(block, encoding="utf-8")
                programs.append(program)
    for name, line in MISUSES.items():
        program = tmp_path / f"misuse_{name}.py"
        program.write_text(f"import kvlpack\n{line}\n", encoding="utf-8")
        programs.append(program)
    # The package from the source tree is found by MYPYPATH; one installed
    # (from the wheel) where the interpreter finds it, as mypy refuses a
    # MYPYPATH of site-packages.
    package = pathlib.Path(kvlpack.__file__).parent
    installed = package.parent.name in ("site-packages", "dist-packages")
    environment = dict(os.environ) if installed else dict(os.environ, MYPYPATH=str(package.parent))
    mypy = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--hide-error-context",
            "--no-color-output", "--cache-dir", str(tmp_path / "cache")]
    itself = subprocess.run([*mypy, "-p", "kvlpack"], capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert (itself.returncode, itself.stdout, itself.stderr) == (0, "", "")
    done = subprocess.run([*mypy, *map(str, programs)], capture_output=True, text=True, env=environment, cwd=tmp_path)
    errors = [line for line in done.stdout.splitlines() if line]
    # Exactly one error per misuse, on its line, of a wrong argument; none
    # anywhere else.
    assert sorted((os.path.basename(line.split(":")[0]), line.split(":")[1], line.endswith("[arg-type]"))
                  for line in errors) == \
        sorted((f"misuse_{name}.py", "2", True) for name in MISUSES), done.stdout + done.stderr
    assert done.returncode == 1 and done.stderr == ""


def test_help_shows_no_private_constructor_arguments():
    text = pydoc.render_doc(kvlpack.Pack, renderer=pydoc.plaintext)
    assert "class Pack(builtins.object)\n |  Pack() -> 'None'\n" in text
    assert "_handle" not in text and "_made" not in text and "source" not in text
