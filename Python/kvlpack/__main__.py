# SPDX-License-Identifier: MIT
"""python3 -m kvlpack -e PACK DIR: extracts PACK into the existing folder DIR,
as kvlunpack -C DIR PACK does, saying on standard error each entry that was
not extracted; exit status 0 when all were, 1 otherwise, 2 for a misuse."""
from __future__ import annotations

import sys
from typing import List, Optional

from ._extract import ExtractError
from ._library import PackError
from ._pack import open as open_pack

USAGE = "usage: python3 -m kvlpack -e PACK DIR\n"


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line ARGV (sys.argv[1:] by default)."""
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 3 or args[0] != "-e":
        sys.stderr.write(USAGE)
        return 2
    try:
        with open_pack(args[1]) as pack:
            pack.extractall(args[2])
    except ExtractError as error:
        for _name, reason in error.failed:
            sys.stderr.write(f"kvlpack: {reason}\n")
        return 1
    except (OSError, PackError) as error:
        sys.stderr.write(f"kvlpack: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
