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
    # The sweep ran from failures to whole listings. Whether a limit falls
    # where the client layer copies the listing depends on how the heap
    # reuses what the store freed; the test below reaches that copy for sure.
    assert seen["ENOMEM"] > 0 and seen["list"] > 0, seen


# A malloc that, once armed, fails the n-th allocation the arming thread
# makes without the interpreter lock; preloaded into a child interpreter.
# (Other threads are left alone: a new thread that cannot allocate its
# thread-local data is ended by the system's loader, whatever the code.)
FAILING_MALLOC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
static long countdown = -1;
static pthread_t armed_by;
static int (*holds_gil)(void);

void fail_allocation_after(long count) {
  if (!holds_gil) holds_gil = (int (*)(void))dlsym(RTLD_DEFAULT, "PyGILState_Check");
  armed_by = pthread_self();
  countdown = count;
}

long allocations_left(void) { return countdown; }

void* malloc(size_t size) {
  if (countdown >= 0 && pthread_equal(pthread_self(), armed_by) && !holds_gil() &&
      countdown-- == 0) {
    return NULL;
  }
  return __libc_malloc(size);
}
"""

# Each call, run with its n-th allocation without the interpreter lock
# failing, for n from 0 until the call makes fewer: it works, or raises
# MemoryError (the client layer's std::bad_alloc) or IOError with the
# system's text for ENOMEM (the store's own failure); the process never ends.
EVERY_ALLOCATION = """
    import ctypes, errno, io, json, os, sys
    from vedized import _fs
    from handle_counts import live_handle_counts

    malloc = ctypes.CDLL(None)
    root = sys.argv[1]
    fs = _fs.connect("file://" + root, "tester", _fs.Config())
    no_memory = os.strerror(errno.ENOMEM).encode()
    CALLS = {
        "listdir": lambda: fs.listdir("/"),
        "get_file_info": lambda: fs.get_file_info("d/f"),
        "exists": lambda: fs.exists("d/nope"),
        "mkdir": lambda: fs.mkdir("d/new"),
        "rename": lambda: fs.rename("d/f", "d/g"),
        "open and read": lambda: fs.open("d/f").read(),
        "download": lambda: fs.download("d/f", io.BytesIO(), 100),
        "upload": lambda: fs.upload("d/up", io.BytesIO(b"x" * 1000), 100),
    }
    UNDO = {"mkdir": lambda: fs.exists("d/new") and fs.remove("d/new"),
            "rename": lambda: fs.exists("d/g") and fs.rename("d/g", "d/f")}
    # Once each first: the system's loader gives a module its thread-local
    # data at the first use, and ends the process if it cannot.
    for name, call in CALLS.items():
        call()
        UNDO.get(name, lambda: None)()
    seen, wrong = {}, []
    for name, call in CALLS.items():
        n = 0
        while True:
            malloc.fail_allocation_after(n)
            try:
                try:
                    call()
                finally:
                    left = malloc.allocations_left()
                    malloc.fail_allocation_after(-1)
                    UNDO.get(name, lambda: None)()
                outcome = "done"
            except MemoryError as exc:
                outcome = "bad_alloc" if exc.args == ("std::bad_alloc",) else repr(exc)
            except OSError as exc:
                outcome = "ENOMEM"
                if not isinstance(exc.args[0], bytes) or no_memory not in exc.args[0]:
                    wrong.append((name, n, repr(exc)))
            seen[outcome] = seen.get(outcome, 0) + 1
            if left >= 0:
                break
            n += 1
    del fs
    print(json.dumps({"seen": seen, "wrong": wrong, "live": live_handle_counts()}))
"""


def test_every_allocation_without_the_interpreter_lock_may_fail(tmp_path):
    shim = tmp_path / "failing_malloc.so"
    source = tmp_path / "failing_malloc.c"
    source.write_text(FAILING_MALLOC)
    build = subprocess.run([os.environ.get("CXX", "g++"), "-x", "c", "-O2", "-shared", "-fPIC",
                            str(source), "-o", str(shim), "-ldl"], capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    root = tmp_path / "store"
    (root / "d").mkdir(parents=True)
    (root / "d" / "f").write_bytes(bytes(range(256)) * 4)
    for i in range(20):
        (root / ("%03d" % i + "x" * 40)).touch()
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(EVERY_ALLOCATION), str(root)],
                          capture_output=True, text=True, cwd=str(Path(__file__).parent),
                          env=dict(os.environ, LD_PRELOAD=str(shim)), timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["wrong"] == []
    assert set(report["live"].values()) == {0}, report["live"]
    # Both layers ran out of memory somewhere, and nothing else was raised.
    assert set(report["seen"]) == {"done", "bad_alloc", "ENOMEM"}, report["seen"]
    assert (root / "d" / "f").read_bytes() == bytes(range(256)) * 4
