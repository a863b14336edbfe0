"""Memory exhausted in native code that runs without the interpreter lock
reaches the caller as MemoryError (or as the store's own failure, with the
system's text for ENOMEM), never as the end of the process, and leaves no
library handle behind."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# The sanitizers' runtimes reserve far more address space than the process
# uses, so a limit on it says nothing about running out of memory there.
pytestmark = pytest.mark.skipif(
    any(name in os.environ.get("LD_PRELOAD", "") for name in ("asan", "tsan")),
    reason="address-space limits do not work under a sanitizer")

SWEEP = """
    import errno, gc, json, os, resource, sys
    from vedized import _fs
    from handle_counts import live_handle_counts

    root, step, enough, most = sys.argv[1], 2048, 32, 8192
    fs = _fs.connect("file://" + root, "tester", _fs.Config())
    expected = [info.path for info in fs.listdir("/")]
    no_memory = os.strerror(errno.ENOMEM).encode()

    def in_use():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")

    # The address space allowed grows from just above what the process
    # uses, a little at a time, until listings keep coming back whole.
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    seen = {"list": 0, "ENOMEM": 0, "bad_alloc": 0, "MemoryError": 0}
    wrong = []
    lists_in_a_row = 0
    for extra in range(0, most * step, step):
        resource.setrlimit(resource.RLIMIT_AS, (in_use() + extra, hard))
        try:
            try:
                listed = fs.listdir("/")
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        except MemoryError as exc:
            # The client layer's std::bad_alloc, or the interpreter's own.
            outcome = "bad_alloc" if exc.args == ("std::bad_alloc",) else "MemoryError"
        except OSError as exc:
            outcome = "ENOMEM"
            if no_memory not in exc.args[0]:
                wrong.append(repr(exc))
        else:
            outcome = "list"
            if [info.path for info in listed] != expected:
                wrong.append("a listing of %d entries" % len(listed))
            del listed
        seen[outcome] += 1
        lists_in_a_row = lists_in_a_row + 1 if outcome == "list" else 0
        if lists_in_a_row == enough:
            break
    del fs
    gc.collect()
    print(json.dumps({"seen": seen, "wrong": wrong, "live": live_handle_counts()}))
"""


def test_listdir_out_of_memory_raises_and_leaks_nothing(tmp_path):
    root = tmp_path / "store"
    root.mkdir()
    # Long names make the store's listing and the client's copy of it large
    # enough that the limits of the sweep fall inside each of them.
    for i in range(2000):
        (root / ("%05d" % i + "x" * 200)).touch()
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(SWEEP), str(root)],
                          capture_output=True, text=True, cwd=str(Path(__file__).parent),
                          timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["wrong"] == []
    assert set(report["live"].values()) == {0}, report["live"]
    seen = report["seen"]
    # The sweep ran from failures in the store and in the client layer (its
    # copy of the listing, made with the interpreter lock released) to whole
    # listings.
    assert seen["ENOMEM"] > 0 and seen["bad_alloc"] > 0 and seen["list"] > 0, seen
