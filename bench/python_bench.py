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
      and ``name in pack``, and kvlpack.open and ``pack[name]`` (a lookup and
      a view: goal 5x), against zipfile.ZipFile and getinfo;
  (c) reading every entry's bytes of the files of (a): ``pack[name]`` (a view
      in place, touched whole by bytes()) and ``pack.read(name)``, against
      ZipFile.read;
  (d) finding every name of (b) in a pack and an archive already open:
      ``pack[name]`` (a lookup and a view), against getinfo;
  (e) threads sharing one Pack: 40,000 lookups, views and a CRC-32 of each
      view, done by one thread, then split over 8 threads doing together
      the same work (goal: 8 threads take at most 1.25 times one thread);
  (f) a generated entry of 3 GiB, chunks of 1 MiB from a generator, written
      by Writer.add, against zipfile's ZipFile.open(name, "w"): each in a
      child process, its peak resident memory above what it held before
      (goal: under 64 MiB more);
  (g) rebuilding the pack of (a) with one entry changed: add_from for every
      other entry, against zipfile reading every other entry and writing it
      again: time, and each child's peak memory above what it held before.

  bench/python_bench.py           7 runs of each
  bench/python_bench.py --quick   2 runs, 2,000 entries in (a) and (c); asserts nothing
"""
import argparse
import os
import subprocess
import sys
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


# What a child process runs for (f) and (g): it prints its wall time in
# milliseconds and its peak resident memory, in MiB, above what it held
# after its imports and setup.
CHILD = """
import os, resource, sys, time, zipfile
import kvlpack
work, what, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
chunk = os.urandom(1 << 20)
def generated():
    for _ in range(size >> 20):
        yield chunk
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
old_pack, old_zip = os.path.join(work, "a.kvl"), os.path.join(work, "a.zip")
if what.startswith("rebuild"):
    pack = kvlpack.open(old_pack)
    archive = zipfile.ZipFile(old_zip)
    names = pack.keys()
before = peak()
start = time.perf_counter()
if what == "generate kvlpack":
    with kvlpack.Writer(os.path.join(work, "big.kvl")) as writer:
        writer.add("big", generated())
elif what == "generate zipfile":
    with zipfile.ZipFile(os.path.join(work, "big.zip"), "w") as out:
        with out.open("big", "w", force_zip64=True) as entry:
            for part in generated():
                entry.write(part)
elif what == "rebuild kvlpack":
    with kvlpack.Writer(os.path.join(work, "rebuilt.kvl")) as writer:
        for name in names:
            if name == names[1]:
                writer.add(name, b"changed")
            else:
                writer.add_from(pack, name)
elif what == "rebuild zipfile":
    with zipfile.ZipFile(os.path.join(work, "rebuilt.zip"), "w") as out:
        for info in archive.infolist():
            out.writestr(info, b"changed" if info.filename == names[1] else archive.read(info))
print(f"{(time.perf_counter() - start) * 1000:.1f} {peak() - before:.1f}")
"""


def child(work: str, what: str, size: int) -> Tuple[float, float]:
    """(wall ms, peak MiB above the start) of CHILD doing WHAT in WORK."""
    done = subprocess.run([sys.executable, "-c", CHILD, work, what, str(size)], capture_output=True, text=True,
                          check=True)
    wall, memory = done.stdout.split()
    return float(wall), float(memory)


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

        def view_pack() -> None:
            with kvlpack.open(many_pack) as pack:
                for name in names:
                    pack[name]

        def find_zip() -> None:
            with zipfile.ZipFile(many_zip) as archive:
                for name in names:
                    archive.getinfo(name)

        label = "(b) open 65,535 entries, find every name"
        rows.append((label, "kvlpack.open, in", median_ms(runs, lambda: None, find_pack)))
        rows.append((label, "kvlpack.open, pack[name]", median_ms(runs, lambda: None, view_pack)))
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

        generated = (64 << 20) if quick else (3 << 30)
        label = f"(f) one generated entry of {generated >> 20:,} MiB, peak memory above start"
        for how in ("generate kvlpack", "generate zipfile"):
            wall, memory = child(work, how, generated)
            rows.append((label, f"{how.split()[1]}: {memory:.1f} MiB more", wall))
            os.remove(os.path.join(work, "big.kvl" if "kvlpack" in how else "big.zip"))
        label = f"(g) rebuild (a) with one entry changed, peak memory above start"
        for how in ("rebuild kvlpack", "rebuild zipfile"):
            results = [child(work, how, 0) for _ in range(runs)]
            rows.append((label, f"{how.split()[1]}: {max(m for _, m in results):.1f} MiB more",
                         statistics.median(w for w, _ in results)))

    print(f"| Python package, median of {runs} runs | how | median (ms) |")
    print("|---|---|---:|")
    for label, how, median in rows:
        print(f"| {label} | {how} | {median:.1f} |")


if __name__ == "__main__":
    main()
