# SPDX-License-Identifier: MIT
"""python3 -m kvlpack: writing, listing and testing packs from the shell.

  python3 -m kvlpack -c PACK SRC...   write PACK from the files SRC (a folder
                                      is walked, its files in sorted order)
  python3 -m kvlpack -l PACK          list every entry's name, in table order
  python3 -m kvlpack -t PACK          read every entry whole
  python3 -m kvlpack -e PACK DIR      extract every entry below the existing
                                      folder DIR, as kvlunpack -C DIR PACK does

Exit status 0, or a message on standard error and 1. Each option is one
function below and one line of ACTIONS.
"""
from __future__ import annotations

import argparse
import os
import sys
from typing import Callable, Dict, Iterator, List, Sequence, Tuple

from . import ExtractError, PackError, Writer, open as open_pack


def _stored(given: str) -> Iterator[Tuple[str, str]]:
    """(stored name, file) for the argument GIVEN: a file under its name as
    given, as kvlpack names it; a folder's files below it, each the path as
    given joined with its path below, in sorted order."""
    if not os.path.isdir(given):
        yield given, given
        return
    below: List[str] = []
    for folder, folders, files in os.walk(given, onerror=_raise):
        folders.sort()
        below.extend(os.path.relpath(os.path.join(folder, file), given) for file in files)
    joint = "" if given.endswith(("/", os.sep)) else os.sep
    for path in sorted(below):
        yield given + joint + path, os.path.join(given, path)


def _raise(error: OSError) -> None:
    raise error


def create(pack: str, sources: Sequence[str]) -> None:
    """-c: PACK written from SOURCES, put in place only when whole."""
    with Writer(pack) as writer:
        for given in sources:
            for name, file in _stored(given):
                writer.add_file(name, file)


def _shown(name: str) -> str:
    """A name on one line: control characters and backslashes escaped."""
    out = []
    for char in name:
        if char == "\\":
            out.append("\\\\")
        elif char in "\n\t\r":
            out.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}[char])
        elif ord(char) < 0x20 or ord(char) == 0x7F or 0xDC80 <= ord(char) <= 0xDCFF:
            out.append(f"\\x{ord(char) & 0xFF:02x}")
        else:
            out.append(char)
    return "".join(out)


def list_pack(pack: str) -> None:
    """-l: every entry's name, in table order."""
    with open_pack(pack) as opened:
        for name in opened:
            print(_shown(name))


def test(pack: str) -> None:
    """-t: the header and the table checked (by opening), then every entry
    read whole from the file."""
    with open_pack(pack) as opened:
        for name in opened.keys():
            opened.read(name)
        print(f"{pack}: {len(opened)} entries, every one read whole")


def extract(pack: str, folder: str) -> None:
    """-e: every entry of PACK extracted below the existing folder FOLDER,
    as kvlunpack -C FOLDER PACK does; ExtractError lists those that were not."""
    with open_pack(pack) as opened:
        opened.extractall(folder)


# Each option: its argparse settings, and what it does with its values.
ACTIONS: Dict[str, Tuple[Dict[str, object], Callable[[List[str]], None]]] = {
    "-c": ({"nargs": "+", "metavar": ("PACK", "SRC"), "help": "write PACK from the files SRC"},
           lambda values: create(values[0], values[1:])),
    "-l": ({"nargs": 1, "metavar": "PACK", "help": "list the names of PACK"}, lambda values: list_pack(values[0])),
    "-t": ({"nargs": 1, "metavar": "PACK", "help": "read every entry of PACK whole"},
           lambda values: test(values[0])),
    "-e": ({"nargs": 2, "metavar": ("PACK", "DIR"), "help": "extract PACK below the existing folder DIR"},
           lambda values: extract(values[0], values[1])),
}


def main(arguments: Sequence[str]) -> int:
    # The usage on one line whatever the terminal's width, as the help shows it.
    parser = argparse.ArgumentParser(prog="python3 -m kvlpack", description="Write, list, test or extract a pack.",
                                     usage="%(prog)s [-h] (-c PACK SRC... | -l PACK | -t PACK | -e PACK DIR)")
    group = parser.add_mutually_exclusive_group(required=True)
    for option, (settings, _) in ACTIONS.items():
        group.add_argument(option, dest=option[1:], **settings)  # type: ignore[arg-type]
    given = parser.parse_args(arguments)
    for option, (_, action) in ACTIONS.items():
        values = getattr(given, option[1:])
        if values is None:
            continue
        if option == "-c" and len(values) < 2:
            parser.error("-c takes a PACK and at least one SRC")
        try:
            action(values)
        except ExtractError as error:  # every entry not extracted, each on its line
            for _name, reason in error.failed:
                print(f"python3 -m kvlpack: {reason}", file=sys.stderr)
            return 1
        except (OSError, PackError) as error:
            print(f"python3 -m kvlpack: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
