# SPDX-License-Identifier: MIT
"""The package as a whole: where it finds the shared library, its version,
and the help a user reads."""
import os
import pathlib
import pydoc
import shutil
import subprocess
import sys

import pytest

import kvlpack


def run_python(package_parent: pathlib.Path, library_variable: str, code: str) -> subprocess.CompletedProcess:
    """CODE run by this Python with the package imported from PACKAGE_PARENT
    and KVLPACK_LIBRARY set to LIBRARY_VARIABLE (unset when empty)."""
    environment = {key: value for key, value in os.environ.items() if key != "KVLPACK_LIBRARY"}
    environment["PYTHONPATH"] = str(package_parent)
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    if library_variable:
        environment["KVLPACK_LIBRARY"] = library_variable
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                          cwd=package_parent)


@pytest.fixture
def package_copy(tmp_path) -> pathlib.Path:
    """A copy of the package under test, without a library of its own."""
    source = pathlib.Path(kvlpack.__file__).parent
    shutil.copytree(source, tmp_path / "kvlpack", ignore=shutil.ignore_patterns("*kvlpack*.so*", "*.dll", "*.dylib",
                                                                                 "__pycache__"))
    return tmp_path


SHOW = "import kvlpack; print(kvlpack.library_path(), kvlpack.library_version())"


def test_the_carried_library_comes_first(package_copy):
    library = os.path.realpath(kvlpack.library_path())
    carried = package_copy / "kvlpack" / "libkvlpack.so.1"
    shutil.copyfile(library, carried)
    done = run_python(package_copy, "/nonexistent/libkvlpack.so.1", SHOW)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"{carried} {kvlpack.__version__}\n", "")


def test_the_variable_names_the_library(package_copy):
    library = os.path.realpath(kvlpack.library_path())
    done = run_python(package_copy, library, SHOW)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"{library} {kvlpack.__version__}\n", "")


def test_a_library_not_found_is_said_at_first_use(package_copy):
    # The import and the help work without the library; the first call
    # names every place it looked.
    code = ("import kvlpack, pydoc; pydoc.render_doc(kvlpack)\n"
            "try:\n    kvlpack.open(b'')\nexcept OSError as error:\n    print(error)")
    done = run_python(package_copy, "/nonexistent/libkvlpack.so.1", code)
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith("kvlpack: the shared library could not be loaded; tried /nonexistent/libkvlpack.so.1 (")
    assert "; libkvlpack.so.1 (" in done.stdout
    assert done.stdout.endswith("Set KVLPACK_LIBRARY to the path of libkvlpack.so.1.\n")


def test_the_package_is_the_library_s_version():
    assert kvlpack.library_version() == kvlpack.__version__


def test_help_documents_every_public_name():
    text = pydoc.render_doc(kvlpack, renderer=pydoc.plaintext)
    for name in ("open(source", "class Pack", "class Writer", "write(path", "class PackError",
                 "library_version()", "library_path()", "add_file(self, name:", "KVLPACK_LIBRARY",
                 "surrogateescape", "stays valid after close()"):
        assert name in text, name
    for name in kvlpack.__all__:
        assert getattr(kvlpack, name) is not None
