#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package against Python's own zipfile (entries stored, not
compressed), on the same entries in the same run; prints one table of
medians in milliseconds. Standard library only, over the package in
Python/ and the shared library that KVLPACK_LIBRARY names (bench/run passes
both).

  (a) writing 20,000 entries of 4 KiB from memory over an old file, durably:
      kvlpack.write, against zipfile's writestr into a temporary file that is
      fsynced and renamed over the old one (what kvlpack.write does inside);
  (b) opening a pack of 65,535 entries and finding every name: kvlpack.open
      and ``name in pack``, against zipfile.ZipFile and getinfo;
  (c) reading every entry's bytes of the files of (a): ``pack[name]`` (a view
      in place, touched whole by bytes()) and ``pack.read(name)``, against
      ZipFile.read;
  (d) finding every name of (b) in a pack and an archive already open:
      ``pack[name]`` (a lookup and a view), against getinfo (goal: 5x);
  (e) threads sharing one Pack: 40,000 lookups, views and a CRC-32 of each
      view, done by one thread, then split over 8 threads doing together
      the same work (goal: 8 threads take at most 1.25 times one thread).

  bench/python_bench.py           7 runs of each
  bench/python_bench.py --quick   2 runs, 2,000 entries in (a) and (c); asserts nothing
"""
import argparse
import os
import statistics
import tempfile
import threading
import time
import zipfile
import zlib
from typing import Callable, List, Tuple

import kvlpack


def median_ms(runs: int, setup: Callable[[], None], work: Callable[[], None]) -> float:
    """The median wall time of WORK in milliseconds, SETUP run untimed before each run."""
    times = []
    for _ in range(runs):
        setup()
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def zip_replace(path: str, items: List[Tuple[str, bytes]]) -> None:
    """A stored zip of ITEMS put in place of PATH as durably as kvlpack.write
    puts a pack: written beside it, fsynced, renamed over it, the folder
    fsynced."""
    folder = os.path.dirname(path)
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        with zipfile.ZipFile(file, "w", zipfile.ZIP_STORED) as archive:
            for name, data in items:
                archive.writestr(name, data)
        file.flush()
        os.fsync(file.fileno())
    os.rename(temporary, path)
    descriptor = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="2 runs on fewer entries: that it works, not figures")
    quick = parser.parse_args().quick
    runs, count = (2, 2000) if quick else (7, 20000)
    # Incompressible and the same on every run.
    payload = os.urandom(4096 * 16)
    items = [(f"f{index:05d}", payload[(index % 16) * 4096:(index % 16 + 1) * 4096]) for index in range(count)]
    many = [(f"dir{index % 64:02d}/entry{index:05d}.bin", payload[index % 4096:index % 4096 + 16])
            for index in range(65535)]
    rows = []
    with tempfile.TemporaryDirectory(prefix="kvlpack-python-bench-") as work:
        pack_path, zip_path = os.path.join(work, "a.kvl"), os.path.join(work, "a.zip")

        def old_file(path: str) -> Callable[[], None]:
            """A setup that puts an old file at PATH, for the run to replace."""
            def setup() -> None:
                with open(path, "wb") as file:
                    file.write(b"old")
            return setup

        label = f"(a) write {count:,} x 4 KiB, durable replace"
        rows.append((label, "kvlpack.write",
                     median_ms(runs, old_file(pack_path), lambda: kvlpack.write(pack_path, items))))
        rows.append((label, "zipfile writestr",
                     median_ms(runs, old_file(zip_path), lambda: zip_replace(zip_path, items))))

        many_pack, many_zip = os.path.join(work, "many.kvl"), os.path.join(work, "many.zip")
        kvlpack.write(many_pack, many)
        zip_replace(many_zip, many)
        names = [name for name, _ in many]

        def find_pack() -> None:
            with kvlpack.open(many_pack) as pack:
                assert all(name in pack for name in names)

        def find_zip() -> None:
            with zipfile.ZipFile(many_zip) as archive:
                for name in names:
                    archive.getinfo(name)

        label = "(b) open 65,535 entries, find every name"
        rows.append((label, "kvlpack.open, in", median_ms(runs, lambda: None, find_pack)))
        rows.append((label, "ZipFile, getinfo", median_ms(runs, lambda: None, find_zip)))

        def read_views() -> None:
            with kvlpack.open(pack_path) as pack:
                for name, _ in items:
                    bytes(pack[name])

        def read_copies() -> None:
            with kvlpack.open(pack_path) as pack:
                for name, _ in items:
                    pack.read(name)

        def read_zip() -> None:
            with zipfile.ZipFile(zip_path) as archive:
                for name, _ in items:
                    archive.read(name)

        label = f"(c) read every entry of (a), {count:,}"
        rows.append((label, "kvlpack pack[name]", median_ms(runs, lambda: None, read_views)))
        rows.append((label, "kvlpack pack.read", median_ms(runs, lambda: None, read_copies)))
        rows.append((label, "zipfile read", median_ms(runs, lambda: None, read_zip)))

        with kvlpack.open(many_pack) as pack, zipfile.ZipFile(many_zip) as archive:
            def view_every_name() -> None:
                for name in names:
                    pack[name]

            def getinfo_every_name() -> None:
                for name in names:
                    archive.getinfo(name)

            label = "(d) find every name of (b), open"
            rows.append((label, "kvlpack pack[name]", median_ms(runs, lambda: None, view_every_name)))
            rows.append((label, "zipfile getinfo", median_ms(runs, lambda: None, getinfo_every_name)))

            lookups = [names[(index * 7919) % len(names)] for index in range(4000 if quick else 40000)]

            def share(threads: int) -> Callable[[], None]:
                """LOOKUPS split over THREADS threads on the one pack."""
                def part(start: int) -> None:
                    for name in lookups[start::threads]:
                        zlib.crc32(pack[name])

                def work() -> None:
                    started = [threading.Thread(target=part, args=(start,)) for start in range(threads)]
                    for thread in started:
                        thread.start()
                    for thread in started:
                        thread.join()
                return work

            label = f"(e) {len(lookups):,} lookups, views, CRC-32, one Pack"
            for threads in (1, 8):
                rows.append((label, f"{threads} thread{'s' if threads > 1 else ''}",
                             median_ms(runs, lambda: None, share(threads))))

    print(f"| Python package, median of {runs} runs | how | median (ms) |")
    print("|---|---|---:|")
    for label, how, median in rows:
        print(f"| {label} | {how} | {median:.1f} |")


if __name__ == "__main__":
    main()
