# SPDX-License-Identifier: MIT
"""What a careless user does, each in a child interpreter, which must end
with an exception or a clean result, never a signal: exit status, standard
output and the whole of standard error are checked. Copies and pickles of
what owns a library handle, a FIFO for a pack, Ctrl+C in a commit, names that
cannot be encoded, paths that cannot be written."""
import os
import sys
import threading

import pytest

import kvlpack

from child import run_child

# Each case prints what it saw; every one ends with exit status 0 and nothing
# on standard error, even at exit and at garbage collection.
CASES = [
    ("copies of a Writer", """
        import copy, gc, pickle, kvlpack
        w = kvlpack.Writer("c.kvl")
        for how in (copy.copy, copy.deepcopy, pickle.dumps):
            try:
                how(w)
            except TypeError as error:
                print(how.__name__, error)
        w.add("a", b"abc")
        w.commit()
        print(w.committed, kvlpack.open("c.kvl").read("a"))
        gc.collect()
     """, "copy a Writer cannot be copied or pickled: it owns a handle of the library\n"
          "deepcopy a Writer cannot be copied or pickled: it owns a handle of the library\n"
          "dumps a Writer cannot be copied or pickled: it owns a handle of the library\n"
          "True b'abc'\n"),
    ("copies of a Pack", """
        import copy, gc, pickle, kvlpack
        kvlpack.write("p.kvl", {"a": b"abc"})
        pack = kvlpack.open("p.kvl")
        for how in (copy.copy, copy.deepcopy, pickle.dumps):
            try:
                how(pack)
            except TypeError as error:
                print(how.__name__, error)
        print(bytes(pack["a"]))
        try:
            kvlpack.Pack()
        except TypeError as error:
            print(error)
        gc.collect()
     """, "copy a Pack cannot be copied or pickled: it owns a handle of the library\n"
          "deepcopy a Pack cannot be copied or pickled: it owns a handle of the library\n"
          "dumps a Pack cannot be copied or pickled: it owns a handle of the library\n"
          "b'abc'\n"
          "a kvlpack.Pack is made by kvlpack.open\n"),
    ("a FIFO without a reader", """
        import errno, os, kvlpack
        os.mkfifo("fifo")
        try:
            kvlpack.Writer("fifo")
        except OSError as error:
            print(errno.errorcode[error.errno], error)
     """, "ENXIO [Errno 6] can not be written: it is a FIFO that no reader has open: 'fifo'\n"),
    ("paths that cannot be written", """
        import errno, kvlpack
        open("plain", "w").close()
        for path in ("", "plain/x.kvl", "none/x.kvl", "."):
            try:
                kvlpack.Writer(path)
            except OSError as error:
                print(type(error).__name__, errno.errorcode[error.errno], error)
     """, "FileNotFoundError ENOENT [Errno 2] the path is empty: ''\n"
          "NotADirectoryError ENOTDIR [Errno 20] can not be written: Not a directory: 'plain/x.kvl'\n"
          "FileNotFoundError ENOENT [Errno 2] can not be written: No such file or directory: 'none/x.kvl'\n"
          "IsADirectoryError EISDIR [Errno 21] can not be written: Is a directory: '.'\n"),
    ("a file added that is missing or goes", """
        import os, kvlpack
        w = kvlpack.Writer("out.kvl")
        try:
            w.add_file("a", "missing")
        except OSError as error:
            print(type(error).__name__, error)
        open("going", "wb").write(b"x")
        w.add_file("g", "going")
        os.remove("going")
        try:
            w.commit()
        except OSError as error:
            print(type(error).__name__, error, w.committed, os.listdir("."))
     """, "FileNotFoundError [Errno 2] is not a regular file that can be read: 'missing'\n"
          "FileNotFoundError [Errno 2] can not be opened: 'going' False []\n"),
    ("names that cannot be encoded", """
        import kvlpack
        kvlpack.write("p.kvl", {"a": b"abc"})
        with kvlpack.open("p.kvl") as pack:
            print("\\ud800" in pack, pack.get("\\ud800"), pack.find("\\ud800", case=True))
            try:
                pack["\\ud800"]
            except KeyError as error:
                print("KeyError", error)
     """, "False None None\nKeyError '\\ud800'\n"),
    ("Ctrl+C during a commit", """
        import os, signal, kvlpack
        open("out.kvl", "wb").write(b"old")
        w = kvlpack.Writer("out.kvl")
        w.add("big", bytes(64 << 20))
        told = []
        def progress(done, total):
            told.append((done, total))
            if len(told) == 1:
                os.kill(os.getpid(), signal.SIGINT)  # as Ctrl+C does
        try:
            w.commit(progress)
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print(w.committed, w.finished, open("out.kvl", "rb").read(), os.listdir("."))
        print(told[0][1], told[-1] != (64 << 20, 64 << 20))
     """, "KeyboardInterrupt\nFalse True b'old' ['out.kvl']\n67108864 True\n"),
    # No progress given: the interrupt reaches the waiting thread, which
    # cancels the commit of an entry that would never end.
    ("Ctrl+C during a commit that never ends", """
        import os, signal, kvlpack
        open("out.kvl", "wb").write(b"old")
        w = kvlpack.Writer("out.kvl")
        def endless():
            os.kill(os.getpid(), signal.SIGINT)  # as Ctrl+C does, once the commit reads
            while True:
                yield bytes(1 << 16)
        w.add("endless", endless())
        try:
            w.commit()
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print(w.committed, open("out.kvl", "rb").read(), os.listdir("."))
     """, "KeyboardInterrupt\nFalse b'old' ['out.kvl']\n"),
    ("a progress that raises", """
        import os, kvlpack
        w = kvlpack.Writer("out.kvl")
        w.add("big", bytes(40 << 20))
        def progress(done, total):
            raise RuntimeError("stop")
        try:
            w.commit(progress)
        except RuntimeError as error:
            print("RuntimeError", error, w.committed, os.listdir("."))
     """, "RuntimeError stop False []\n"),
]


@pytest.mark.skipif(sys.platform == "win32", reason="FIFOs and errno names of POSIX systems")
@pytest.mark.parametrize("what, code, expected", CASES, ids=[case[0] for case in CASES])
def test_a_misuse_ends_cleanly(tmp_path, what, code, expected):
    assert run_child(code, tmp_path) == (0, expected, "")


def test_a_commit_tells_its_progress(tmp_path):
    """Every report in this thread, in order, the last one all the content;
    committed only once the pack is in place."""
    told = []
    (tmp_path / "b").write_bytes(b"b" * 1000)
    writer = kvlpack.Writer(tmp_path / "out.kvl")
    writer.add("a", bytes(40 << 20))
    writer.add_file("b", tmp_path / "b")
    assert not writer.committed
    writer.commit(lambda done, total: told.append((done, total, threading.current_thread())))
    total = (40 << 20) + 1000
    assert told[-1] == (total, total, threading.current_thread())
    assert all(t == total and thread is threading.current_thread() for _, t, thread in told)
    assert [d for d, _, _ in told] == sorted(d for d, _, _ in told)
    assert writer.committed and writer.finished
    assert (tmp_path / "out.kvl").stat().st_size == 20 + 2 * 136 + total
    discarded = kvlpack.Writer(tmp_path / "other.kvl")
    discarded.discard()
    assert discarded.finished and not discarded.committed
    assert sorted(os.listdir(tmp_path)) == ["b", "out.kvl"]
