# SPDX-License-Identifier: MIT
"""Running code in a child interpreter over the package under test, as a
user's script runs: its exit status, standard output and standard error."""
import os
import pathlib
import subprocess
import sys
import textwrap
from typing import List, Tuple

import kvlpack


def run_python(arguments: List[str], folder: pathlib.Path) -> Tuple[int, str, str]:
    """This Python run with ARGUMENTS in FOLDER, with the package under test
    and its library; (exit status, stdout, stderr)."""
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(kvlpack.__file__).parent.parent),
                       PYTHONDONTWRITEBYTECODE="1")
    if os.sep in kvlpack.library_path():
        environment["KVLPACK_LIBRARY"] = os.path.abspath(kvlpack.library_path())
    done = subprocess.run([sys.executable, *arguments], cwd=folder, capture_output=True, text=True,
                          env=environment, timeout=120)
    return done.returncode, done.stdout, done.stderr


def run_child(code: str, folder: pathlib.Path) -> Tuple[int, str, str]:
    """CODE (dedented) run in a child interpreter, as run_python runs it."""
    return run_python(["-c", textwrap.dedent(code)], folder)
