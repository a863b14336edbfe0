"""The transfers' writer thread as a thread of the interpreter's own: counted,
sized and hooked as threading's threads are, stopped at once by whatever a
signal handler raises, and never started, waited for or run once the
interpreter finalizes."""

import _thread
import ctypes
import io
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from vedized import _fs
from conftest import sanitized

DATA = os.urandom(200 * 1000)
CHUNK = 1000


pytestmark = pytest.mark.usefixtures("no_thread_outlives_a_transfer")


@pytest.fixture
def remote(store_root):
    (store_root / "f.bin").write_bytes(DATA)
    return "f.bin"


class Sink:
    """A local destination (it has read) that records its chunks and, before
    each, calls probe."""

    read = None

    def __init__(self, probe=lambda: None, pause=0):
        self.chunks = []
        self.probe = probe
        self.pause = pause

    def write(self, chunk):
        self.seen = self.probe()
        time.sleep(self.pause)
        self.chunks.append(chunk)


# ---- a thread of the interpreter's own ----------------------------------------------------

_libc = ctypes.CDLL(None)
_libc.pthread_self.restype = ctypes.c_ulong
_libc.pthread_getattr_np.argtypes = [ctypes.c_ulong, ctypes.c_void_p]


def stack_size():
    """The size of the calling thread's stack, as the system gave it."""
    attributes = ctypes.create_string_buffer(64)  # a pthread_attr_t
    assert _libc.pthread_getattr_np(_libc.pthread_self(), attributes) == 0
    size = ctypes.c_size_t()
    _libc.pthread_attr_getstacksize(attributes, ctypes.byref(size))
    _libc.pthread_attr_destroy(attributes)
    return size.value


def test_the_writer_is_counted_and_sized_as_threading_threads_are(fs, remote):
    running = _thread._count()
    previous = threading.stack_size(512 * 1024)
    try:
        sink = Sink(lambda: (_thread._count(), stack_size()))
        fs.download(remote, sink, CHUNK)
        sized = []
        thread = threading.Thread(target=lambda: sized.append(stack_size()))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert sink.seen == (running + 1, sized[0])
    assert sized[0] < 8 << 20  # not the system's default size
    assert _thread._count() == running  # its end was counted before the call returned


@pytest.fixture
def thread_hooks():
    """Hooks set with threading.settrace and setprofile for the test, and
    the previous ones put back."""
    previous = threading._trace_hook, threading._profile_hook
    yield
    threading.settrace(previous[0])
    threading.setprofile(previous[1])


def test_the_writer_runs_the_hooks_of_threading(fs, remote, thread_hooks):
    # Tracers, profilers and coverage tools follow new threads through
    # these hooks; they then see the destination's write.
    calls = []
    threading.settrace(lambda frame, event, arg: calls.append(
        ("trace", event, frame.f_code.co_name, threading.get_ident())))
    threading.setprofile(lambda frame, event, arg: calls.append(
        ("profile", event, frame.f_code.co_name, threading.get_ident())))
    fs.download(remote, Sink(), CHUNK)
    writes = {(kind, ident) for kind, event, name, ident in calls if (event, name) == ("call", "write")}
    assert {kind for kind, _ in writes} == {"trace", "profile"}
    assert threading.get_ident() not in {ident for _, ident in writes}


# ---- what a signal handler raises ---------------------------------------------------------

@pytest.mark.parametrize("error", [TimeoutError, KeyboardInterrupt])
@pytest.mark.parametrize("transfer", ["download", "upload"])
def test_whatever_a_signal_handler_raises_stops_the_writer_after_the_write_in_progress(
        connect_fs, remote, store_root, transfer, error):
    # The destination writes slowly, so the queue is full when the handler
    # raises while the producer waits for room. Without the stop every
    # queued chunk (50) would be written before the call raised.
    if transfer == "download":
        sink = Sink(pause=0.002)
        written = lambda: len(sink.chunks)
        run = lambda: connect_fs().download(remote, sink, CHUNK)
    else:
        fs = connect_fs({"vzo.test.delay.write": "2"})
        target = store_root / "up.bin"
        written = lambda: target.stat().st_size // CHUNK if target.exists() else 0
        run = lambda: fs.upload("up.bin", io.BytesIO(DATA), CHUNK)
    at_signal = []

    def handler(signum, frame):
        at_signal.append(written())
        raise error("deadline")

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(error, match="^deadline$"):
            run()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    (count,) = at_signal
    # The write in progress, and at most one that the writer took while the
    # handler itself ran.
    assert count < len(DATA) // CHUNK - 50 and written() - count <= 2


# ---- interpreter shutdown -----------------------------------------------------------------

def run_child(code, timeout=60):
    """Runs code in a fresh interpreter; a hang fails the test after timeout
    seconds, with what the child printed."""
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                              capture_output=True, text=True, timeout=timeout,
                              cwd=os.path.dirname(__file__))
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the child hung: {expired.stdout!r} {expired.stderr!r}")


def test_a_transfer_during_finalization_is_refused_before_anything_is_opened(tmp_path):
    # An object freed at module teardown runs transfers: the interpreter
    # would end any new thread before it ran, and a producer waiting for it
    # would wait for ever.
    root = tmp_path / "store"
    root.mkdir()
    (root / "a").write_bytes(b"data")
    local = tmp_path / "local"
    done = run_child(f"""
        import io
        from vedized import _fs

        class Late:
            def __init__(self, fs):
                self.fs = fs

            def __del__(self, print=print, BytesIO=io.BytesIO):
                fs = self.fs
                for call in (lambda: fs.copy_file("a", "b"),
                             lambda: fs.upload("a", BytesIO(b"new")),
                             lambda: fs.download("a", {str(local)!r}),
                             lambda: fs.download("a", BytesIO()),
                             lambda: fs.open("a").download({str(local)!r})):
                    try:
                        call()
                        print("returned")
                    except Exception as exc:
                        print(type(exc).__name__, exc)

        late = Late(_fs.connect("file://{root}", "u", None))
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "RuntimeError can't create new thread at interpreter shutdown\n" * 5
    assert sorted(os.listdir(root)) == ["a"] and (root / "a").read_bytes() == b"data"
    assert not local.exists()


def test_daemon_threads_transferring_while_the_interpreter_exits(tmp_path):
    # Every run ends the interpreter while daemon threads start and run
    # transfers, on one CPU, so that a writer is often started just before
    # the end and runs, if at all, after it: no run may crash or hang.
    root = tmp_path / "store"
    root.mkdir()
    (root / "a").write_bytes(b"x" * 3000)
    code = f"""
        import io, os, random, threading, time
        os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
        from vedized import _fs

        fs = _fs.connect("file://{root}", "u", None)

        def transfer(n):
            while True:
                try:
                    fs.download("a", io.BytesIO(), 1000)
                    fs.copy_file("a", "copy%d" % n, 1000)
                except RuntimeError:  # refused at shutdown
                    pass

        for n in range(6):
            threading.Thread(target=transfer, args=(n,), daemon=True).start()
        time.sleep(random.random() * 0.02)
    """
    if sanitized("tsan"):
        # ThreadSanitizer takes glibc's reuse of an ended detached thread's
        # storage (its thread_local blocks) for a race, in any program whose
        # daemon threads come and go like these.
        pytest.skip("ThreadSanitizer misreads the reuse of ended threads' storage")
    for _ in range(10 if sanitized() else 100):
        done = run_child(code)
        assert done.returncode == 0, done.stderr
