"""The transfers' writer thread as a thread of the interpreter's own: counted,
sized and hooked as threading's threads are, stopped at once by whatever a
signal handler raises, and never started, waited for or run once the
interpreter finalizes; and where no genuine thread can be had (a cooperative
framework's thread start, a start that fails), the caller writing every chunk
itself under the same rules."""

import _thread
import ctypes
import io
import os
import signal
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from vedized import _fs
from conftest import REPLACED_THREAD_START, build_extension, run_python, sanitized

DATA = os.urandom(200 * 1000)
CHUNK = 1000


pytestmark = pytest.mark.usefixtures("no_thread_outlives_a_transfer")


@pytest.fixture
def root(store_root):
    """The store's root for a child process, holding DATA in "a"."""
    (store_root / "a").write_bytes(DATA)
    return store_root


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


@pytest.fixture
def threads_refused():
    """The system refuses every thread started during the test: each asks for
    a stack larger than the address space."""
    previous = threading.stack_size(1 << 47)
    yield
    threading.stack_size(previous)


@pytest.fixture(params=["thread", "inline"])
def writer(request):
    """Each test runs twice: with the writer thread, and with the caller
    writing each chunk itself because no thread can be had."""
    if request.param == "inline":
        request.getfixturevalue("threads_refused")
    return request.param


# ---- what a signal handler raises ---------------------------------------------------------

@pytest.mark.parametrize("error", [TimeoutError, KeyboardInterrupt])
@pytest.mark.parametrize("transfer", ["download", "upload"])
def test_whatever_a_signal_handler_raises_stops_the_writer_after_the_write_in_progress(
        connect_fs, remote, store_root, transfer, error, writer):
    # The destination writes slowly, so the queue is full when the handler
    # raises while the producer waits for room. Without the stop every
    # queued chunk (50) would be written before the call raised. Written
    # inline, the transfer stops at once all the same.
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


# ---- where no genuine thread can be had ---------------------------------------------------

def test_where_no_thread_can_be_had_the_caller_writes_every_chunk(
        fs, remote, store_root, tmp_path, threads_refused):
    # Every destination holds other bytes: each transfer empties it before
    # it starts its writer, so one that gave up then would lose them.
    for old in (store_root / "b.bin", store_root / "up.bin", tmp_path / "local.bin"):
        old.write_bytes(b"old")
    running = _thread._count()
    sink = Sink(lambda: (threading.get_ident(), _thread._count()))
    fs.download(remote, sink, CHUNK)
    fs.download(remote, str(tmp_path / "local.bin"), CHUNK)
    fs.copy_file(remote, "b.bin", CHUNK)
    fs.upload("up.bin", io.BytesIO(DATA), CHUNK)
    assert b"".join(sink.chunks) == DATA and sink.seen == (threading.get_ident(), running)
    for written in (tmp_path / "local.bin", store_root / "b.bin", store_root / "up.bin"):
        assert written.read_bytes() == DATA


class FailingSource:
    """An upload's source that cannot seek and whose fourth read fails."""

    def __init__(self):
        self.source = io.BytesIO(DATA)
        self.reads = 0

    def read(self, size):
        self.reads += 1
        if self.reads == 4:
            raise KeyError("source gone")
        return self.source.read(size)


def open_files():
    return {os.path.realpath(f"/proc/self/fd/{fd}") for fd in os.listdir("/proc/self/fd")}


@pytest.mark.parametrize("failing", ["the destination's write", "the store's read",
                                     "the source's read"])
def test_where_no_thread_can_be_had_a_failure_is_raised_after_the_chunks_before_it(
        connect_fs, remote, store_root, tmp_path, threads_refused, failing):
    if failing == "the destination's write":
        def full_after_three_chunks():
            if len(sink.chunks) == 3:
                raise KeyError("destination full")

        sink = Sink(full_after_three_chunks)
        with pytest.raises(KeyError):
            connect_fs().download(remote, sink, CHUNK)
        written = b"".join(sink.chunks)
    elif failing == "the store's read":
        fs = connect_fs({"vzo.test.fail.read": "3009:lost the disk",
                         "vzo.test.fail.read.after": "3"})
        local = tmp_path / "local.bin"
        with pytest.raises(OSError, match="lost the disk"):
            fs.download(remote, str(local), CHUNK)
        assert str(local) not in open_files()  # closed by the transfer
        written = local.read_bytes()
    else:
        with pytest.raises(KeyError):
            connect_fs().upload("up.bin", FailingSource(), CHUNK)
        written = (store_root / "up.bin").read_bytes()
    assert written == DATA[:3 * CHUNK]


# How a child is left without the interpreter's own thread start, set up
# before it imports the module, as gevent and eventlet ask.
NO_GENUINE_START = {
    "gevent": "from gevent import monkey; monkey.patch_all()",
    "eventlet": "import eventlet; eventlet.monkey_patch()",
    "a start deferred until its caller sleeps": """
        import _thread, time
        pending, sleep = [], time.sleep

        def start_new_thread(function, args, kwargs={}):
            pending.append((function, args, kwargs))
            return 1

        def yielding_sleep(seconds):
            while pending:
                function, args, kwargs = pending.pop(0)
                function(*args, **kwargs)
            sleep(seconds)

        _thread.start_new_thread, time.sleep = start_new_thread, yielding_sleep
    """,
    "a replaced start that would raise": REPLACED_THREAD_START,
}


@pytest.mark.parametrize("setup", NO_GENUINE_START.values(), ids=NO_GENUINE_START)
def test_without_the_interpreters_thread_start_every_transfer_completes(tmp_path, root, setup):
    # A green thread runs only when its caller yields, and the caller would
    # wait for it in native code: every transfer would hang for good.
    local = tmp_path / "local.bin"
    done = run_python(textwrap.dedent(setup) + textwrap.dedent(f"""
        import io
        from vedized import _fs

        fs = _fs.connect("file://{root}", "u", None)
        sink = io.BytesIO()
        fs.download("a", sink, {CHUNK})
        fs.download("a", {str(local)!r}, {CHUNK})
        with fs.open("a") as stream:
            second = io.BytesIO()
            stream.download(second, {CHUNK})
        fs.copy_file("a", "b", {CHUNK})
        fs.upload("c", io.BytesIO(sink.getvalue()), {CHUNK})
        print(sink.getvalue() == second.getvalue() == open("{root}/a", "rb").read())
    """))
    assert (done.returncode, done.stdout) == (0, "True\n"), done.stderr
    for written in (local, root / "b", root / "c"):
        assert written.read_bytes() == DATA


@pytest.fixture(scope="module")
def late_failing_start(tmp_path_factory):
    """The folder of a built module whose install() replaces the thread
    start by one that passes for the interpreter's own but raises after the
    thread has begun (tests/python/late_failing_start.pyx)."""
    build = tmp_path_factory.mktemp("late_failing_start")
    return build_extension(Path(__file__).with_name("late_failing_start.pyx"), build).parent


def test_a_start_that_fails_after_its_thread_began_leaves_no_thread_behind(
        tmp_path, root, late_failing_start):
    # The caller then writes every chunk itself. The thread that did begin
    # must neither wait for chunks for ever, holding the destination, nor
    # touch the local file the caller writes.
    local = tmp_path / "local.bin"
    done = run_python(f"""
        import io, sys, time, _thread, warnings
        sys.path.insert(0, {str(late_failing_start)!r})
        import late_failing_start
        late_failing_start.install()
        from vedized import _fs

        warnings.simplefilter("error", ResourceWarning)
        fs = _fs.connect("file://{root}", "u", None)
        sink = io.BytesIO()
        fs.download("a", sink, {CHUNK})
        fs.download("a", {str(local)!r}, {CHUNK})
        fs.copy_file("a", "b", {CHUNK})
        fs.upload("c", io.BytesIO(sink.getvalue()), {CHUNK})
        deadline = time.monotonic() + 10
        while _thread._count() and time.monotonic() < deadline:
            time.sleep(0.01)
        with open("{root}/a", "rb") as source:
            print(late_failing_start.calls(), _thread._count(), sink.getvalue() == source.read())
    """)
    assert (done.returncode, done.stdout) == (0, "4 0 True\n"), done.stderr
    assert "ResourceWarning" not in done.stderr, done.stderr
    for written in (local, root / "b", root / "c"):
        assert written.read_bytes() == DATA


def test_a_start_refused_with_a_base_exception_raises_it_at_once(tmp_path, root, late_failing_start):
    # A start that raises KeyboardInterrupt or SystemExit before any thread
    # began (an audit hook can refuse the start so on 3.12 and later): the
    # transfer raises it, with nothing left to wait for.
    local = tmp_path / "local.bin"
    done = run_python(f"""
        import faulthandler, io, sys, _thread, warnings
        faulthandler.dump_traceback_later(30, exit=True)
        sys.path.insert(0, {str(late_failing_start)!r})
        import late_failing_start
        late_failing_start.install(KeyboardInterrupt, begin=False)
        from vedized import _fs

        warnings.simplefilter("error", ResourceWarning)
        fs = _fs.connect("file://{root}", "u", None)
        for call in (lambda: fs.download("a", io.BytesIO(), {CHUNK}),
                     lambda: fs.download("a", {str(local)!r}, {CHUNK}),
                     lambda: fs.copy_file("a", "b", {CHUNK}),
                     lambda: fs.upload("c", io.BytesIO(b"data"), {CHUNK})):
            try:
                call()
                print("returned")
            except KeyboardInterrupt:
                print("KeyboardInterrupt")
        print(late_failing_start.calls(), _thread._count())
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "KeyboardInterrupt\n" * 4 + "4 0\n", done.stderr
    assert "ResourceWarning" not in done.stderr, done.stderr


# ---- interpreter shutdown -----------------------------------------------------------------

def test_a_transfer_during_finalization_is_refused_before_anything_is_opened(tmp_path):
    # An object freed at module teardown runs transfers: the interpreter
    # would end any new thread before it ran, and a producer waiting for it
    # would wait for ever. A connect there is refused as clearly, before it
    # reaches the warnings machinery, which may be gone; in an atexit
    # callback, which runs before, it connects.
    root = tmp_path / "store"
    root.mkdir()
    (root / "a").write_bytes(b"data")
    local = tmp_path / "local"
    done = run_python(f"""
        import atexit, io
        from vedized import _fs

        atexit.register(lambda: print("atexit", _fs.connect("file://{root}", "u").exists("a")))

        class Late:
            def __init__(self, fs):
                self.fs = fs

            def __del__(self, print=print, BytesIO=io.BytesIO, connect=_fs.connect):
                fs = self.fs
                for call in (lambda: connect("file://{root}", "u"),
                             lambda: fs.copy_file("a", "b"),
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
    assert done.stdout == ("atexit True\nRuntimeError can't connect at interpreter shutdown\n"
                           + "RuntimeError can't create new thread at interpreter shutdown\n" * 5)
    assert sorted(os.listdir(root)) == ["a"] and (root / "a").read_bytes() == b"data"
    assert not local.exists()


@pytest.mark.parametrize("when", ["an atexit callback", "a thread still running at exit"])
def test_a_transfer_as_the_interpreter_exits_completes_or_leaves_its_destination_whole(
        tmp_path, root, when):
    # Python 3.12.0 to 3.12.2 refuse new threads there, before the
    # interpreter finalizes: a transfer that opened, and emptied, its
    # destination first and then gave up would lose it.
    local = tmp_path / "local.bin"
    for old in (root / "b", root / "c", local):
        old.write_bytes(b"old")
    start = ("atexit.register(transfers)" if when == "an atexit callback" else
             "threading.Thread(target=lambda: (time.sleep(0.2), transfers())).start()")
    done = run_python(f"""
        import atexit, io, threading, time
        from vedized import _fs

        fs = _fs.connect("file://{root}", "u", None)

        def transfers():
            for name, call in (
                    ("copy_file", lambda: fs.copy_file("a", "b", {CHUNK})),
                    ("download", lambda: fs.download("a", {str(local)!r}, {CHUNK})),
                    ("upload", lambda: fs.upload("c", io.BytesIO({DATA[:1000]!r} * 200), {CHUNK}))):
                try:
                    call()
                    print(name, "returned", flush=True)
                except Exception as exc:
                    print(name, "raised", exc, flush=True)

        {start}
    """)
    assert done.returncode == 0, done.stderr
    outcomes = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    assert sorted(outcomes) == ["copy_file", "download", "upload"], done.stdout
    for name, destination, data in (("copy_file", root / "b", DATA),
                                    ("download", local, DATA),
                                    ("upload", root / "c", DATA[:1000] * 200)):
        expected = data if outcomes[name] == "returned" else b"old"
        assert destination.read_bytes() == expected, (name, outcomes[name])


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
    # CPython 3.9 and 3.10 themselves crash, about once in a thousand of
    # these runs, when a thread started before finalization first runs
    # after it: it sets up its state in the freed interpreter, whoever
    # started it (plain _thread.start_new_thread does too). That child is
    # told apart by its silence and let pass there, not run again (which
    # would let a rare crash of ours pass as well): faulthandler, which the
    # interpreter finalizes just before it frees itself, prints "Fatal
    # Python error" and the stacks for any crash while it lives, ours
    # included, but nothing for this one. A crash of ours after the
    # interpreter is gone would pass there too; 3.11 and later let nothing
    # pass.
    late_thread_crashes = (3, 9) <= sys.version_info[:2] <= (3, 10)
    for _ in range(10 if sanitized() else 100):
        done = run_python(code, "-X", "faulthandler")
        if (late_thread_crashes and done.returncode == -signal.SIGSEGV
                and not done.stdout and not done.stderr):
            continue
        assert done.returncode == 0, done.stderr
