"""The rules for failures and interrupts, the same with the writer thread
and with the caller writing each chunk itself: a failure's origin decides
what is written, not its class; the first failure is the one raised, and a
local file's close never takes its place; and a destination's write that
does not return does not make Ctrl-C useless. Each test runs in a child
process, once with the interpreter's own thread start and once with one that
is not (as after gevent's monkey-patching), and a hang fails it."""

import signal
import textwrap

import pytest

from conftest import REPLACED_THREAD_START, run_python

# What a child runs first, for each way of writing.
WAYS = {"thread": "", "inline": REPLACED_THREAD_START}

CHUNK = 1000


@pytest.fixture(params=WAYS)
def way(request):
    return request.param


def in_child(way, store_root, code, watchdog=60):
    """Runs code in a fresh interpreter writing the given way, after ROOT
    (the store's root), connect(entries) (a FileSystem on that store, with
    the given config entries) and stored(path) (a stored file's bytes). A
    hang dumps the child's stacks and fails the test."""
    prelude = f"""
        import faulthandler, os
        faulthandler.dump_traceback_later({watchdog}, exit=True)
        ROOT = {str(store_root)!r}
    """
    connect = """
        from vedized import _fs

        def connect(entries={}):
            config = _fs.Config()
            for key, value in entries.items():
                config.set(key, value)
            return _fs.connect("file://" + ROOT, "u", config)

        def stored(path):
            with open(os.path.join(ROOT, path), "rb") as f:
                return f.read()
    """
    return run_python("\n".join(textwrap.dedent(part) for part in
                                (prelude, WAYS[way], connect, code)), timeout=watchdog + 30)


def results(done):
    """What the child printed last, evaluated; its stderr on failure."""
    assert done.returncode == 0, done.stdout + done.stderr
    return eval(done.stdout.strip().splitlines()[-1])


# ---- a failure's origin decides -------------------------------------------------------------

def test_whatever_a_source_raises_lets_the_chunks_read_before_it_be_written(way, store_root):
    # The store writes slowly, so the chunks read before the failure still
    # wait in the writer's queue when it comes. Ctrl-C landing inside a read
    # written in Python is such a failure, and so is sys.exit there.
    done = in_child(way, store_root, f"""
        class Ended(BaseException):
            pass

        fs = connect({{"vzo.test.delay.write": "2"}})
        outcomes = {{}}
        for error in (KeyboardInterrupt, SystemExit, Ended, KeyError):
            class Source:
                reads = 0

                def read(self, size):
                    self.reads += 1
                    if self.reads == 10:
                        raise error("source gone")
                    return bytes([self.reads]) * size

            try:
                fs.upload(error.__name__, Source(), {CHUNK})
                raised = None
            except BaseException as exc:
                raised = type(exc).__name__
            outcomes[error.__name__] = (raised, stored(error.__name__))
        print(outcomes)
    """)
    expected = b"".join(bytes([n]) * CHUNK for n in range(1, 10))
    assert results(done) == {name: (name, expected) for name in
                             ("KeyboardInterrupt", "SystemExit", "Ended", "KeyError")}


# ---- a destination's short write ------------------------------------------------------------

def test_a_write_that_takes_part_of_a_chunk_is_given_the_rest(way, store_root):
    # A raw file answers with the count it took: a socket with a timeout
    # takes what its send buffer holds. Counts that cannot be, and a write
    # that keeps taking nothing, fail the call instead of losing bytes;
    # None, a bool and anything else that is no count mean taken whole.
    done = in_child(way, store_root, f"""
        import socket, threading
        data = os.urandom(4 << 20)
        with open(os.path.join(ROOT, "a"), "wb") as f:
            f.write(data)
        fs = connect()

        a, b = socket.socketpair()
        a.settimeout(30)
        received = bytearray()

        def receive():
            while True:
                got = b.recv(1 << 16)
                if not got:
                    return
                received.extend(got)

        receiver = threading.Thread(target=receive)
        receiver.start()
        fs.download("a", a.makefile("wb", buffering=0), 1 << 20)
        a.shutdown(socket.SHUT_WR)
        receiver.join()
        outcomes = {{"socket": bytes(received) == data}}
        data = data[:20 * {CHUNK} + 7]
        with open(os.path.join(ROOT, "b"), "wb") as f:
            f.write(data)

        class Answering:
            read = None

            def __init__(self, answer):
                self.answer, self.written = answer, bytearray()

            def write(self, chunk):
                taken = self.answer(len(chunk))
                self.written += chunk[:taken if type(taken) is int else len(chunk)]
                return taken

        for name, answer in {{
                "a third": lambda size: size // 3 or size,
                "one byte": lambda size: min(size, 1),
                "None": lambda size: None,
                "True": lambda size: True,
                "text": lambda size: "taken",
                "more than given": lambda size: size + 1,
                "negative": lambda size: -1,
                "nothing": lambda size: 0}}.items():
            sink = Answering(answer)
            try:
                fs.download("b", sink, {CHUNK})
                outcome = bytes(sink.written) == data
            except OSError as exc:
                outcome = str(exc)
            outcomes[name] = outcome
        print(outcomes)
    """)
    assert results(done) == {
        "socket": True, "a third": True, "one byte": True, "None": True, "True": True,
        "text": True,
        "more than given": "write() returned invalid length 1001 "
                           "(should have been between 0 and 1000)",
        "negative": "write() returned invalid length -1 (should have been between 0 and 1000)",
        "nothing": "write() took none of the 1000 bytes left of a chunk 16 times in a row"}


# ---- the first failure is the one raised ----------------------------------------------------

def test_the_close_of_a_local_file_never_replaces_the_transfers_failure(way, store_root):
    # The destination is a pipe's write end, given by its descriptor, whose
    # reader is gone: the chunks wait in the file object's buffer, and its
    # close fails with BrokenPipeError. The transfer's own failure, a failed
    # read or a Ctrl-C, is what the call raises, and the file is closed by
    # the transfer, not left to the garbage collector. A close that fails
    # when nothing failed before it is raised: a small download to a full
    # disk reports it.
    done = in_child(way, store_root, f"""
        import signal, warnings
        with open(os.path.join(ROOT, "a"), "wb") as f:
            f.write(os.urandom(100 * {CHUNK}))
        with open(os.path.join(ROOT, "small"), "wb") as f:
            f.write(os.urandom(100))

        def interrupt(signum, frame):
            raise KeyboardInterrupt

        signal.signal(signal.SIGALRM, interrupt)

        def pipe_without_reader():
            r, w = os.pipe()
            os.close(r)
            return w

        def read_fails():
            fs = connect({{"vzo.test.fail.read": "3009:lost the disk",
                           "vzo.test.fail.read.after": "3"}})
            fs.download("a", pipe_without_reader(), {CHUNK})

        def interrupted():
            # Each read takes 100 ms; the interrupt comes after two chunks.
            fs = connect({{"vzo.test.delay.read": "100"}})
            signal.setitimer(signal.ITIMER_REAL, 0.25)
            try:
                fs.download("a", pipe_without_reader(), {CHUNK})
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)

        def disk_full():
            # Its one chunk waits in the file object's buffer until the close.
            connect().download("small", "/dev/full", {CHUNK})

        outcomes = {{}}
        for case in (read_fails, interrupted, disk_full):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    case()
                    raised = None
                except BaseException as exc:
                    raised = (type(exc).__name__, str(exc))
                unclosed = [str(w.message) for w in caught if w.category is ResourceWarning]
            outcomes[case.__name__] = (raised, unclosed)
        print(outcomes)
    """)
    assert results(done) == {
        "read_fails": (("OSError", "b'failed to read a size 1000 readed -2, errmsg: lost the disk'"), []),
        "interrupted": (("KeyboardInterrupt", ""), []),
        "disk_full": (("OSError", "[Errno 28] No space left on device"), []),
    }


def test_a_failed_write_before_a_failed_read_is_the_one_raised(way, store_root):
    # The store refuses the first chunk while the source's next read is
    # under way, and that read fails too: the write's failure came first.
    # The read fails only once the writer thread has ended on its failure,
    # however slow the machine: the thread's start is seen as it installs
    # the profile hook, its end in the interpreter's count of threads. With
    # the thread, the read's failure is the context.
    done = in_child(way, store_root, f"""
        import sys, threading, time, _thread
        fs = connect({{"vzo.test.fail.write": "3009:quota exceeded"}})
        base, writer_started = _thread._count(), threading.Event()
        sys.addaudithook(lambda event, args: event == "sys.setprofile" and writer_started.set())
        threading.setprofile(lambda *args: None)

        class Source:
            reads = 0

            def read(self, size):
                self.reads += 1
                if self.reads == 1:
                    return b"x" * size
                writer_started.wait(30)
                deadline = time.monotonic() + 30
                while _thread._count() > base and time.monotonic() < deadline:
                    time.sleep(0.01)
                raise ConnectionResetError("source gone")

        try:
            fs.upload("b", Source(), {CHUNK})
        except BaseException as exc:
            context = exc.__context__
            print((type(exc).__name__, str(exc), context and str(context)))
    """)
    assert results(done) == ("OSError", "b'write file failed: quota exceeded'",
                             "source gone" if way == "thread" else None)


# ---- a write that does not return -----------------------------------------------------------

# Destinations whose write stops returning once the reader of a pipe stops
# reading: its setup in the child, which defines the call, blocked() (true
# once the write is stuck) and unblock() (reads the pipe until the writer
# has ended, then tells whether it has closed what it opened and let go of
# the destination).
STUCK = {
    "a stream on a pipe": """
        r, w = os.pipe()

        class PipeSink:
            read = None

            def write(self, chunk):
                os.write(w, chunk)

        destination = PipeSink()
        let_go = weakref.ref(destination)
        call = lambda: fs.download("a", destination, 1000)
        blocked = pipe_full

        def unblock():
            global destination
            destination = None
            os.set_blocking(r, False)
            while let_go() is not None or _thread._count() > base:
                drain()
            return True
    """,
    "a path on a pipe": """
        fifo = ROOT + "-fifo"
        os.mkfifo(fifo)
        r = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        call = lambda: fs.download("a", fifo, 1000)
        blocked = pipe_full

        def unblock():
            # The end of the file: the transfer closed what it opened, and
            # its thread ends right after.
            while drain() != b"":
                pass
            deadline = time.monotonic() + 30
            while _thread._count() > base and time.monotonic() < deadline:
                time.sleep(0.01)
            return _thread._count() == base
    """,
}

STUCK_TRANSFER = """
    import array, fcntl, select, signal, termios, threading, time, tracemalloc, weakref, _thread

    signal.signal(signal.SIGINT, signal.default_int_handler)
    with open(os.path.join(ROOT, "a"), "wb") as f:
        f.write(os.urandom(400 * 1000))
    fs = connect()

    def pipe_full():
        count = array.array("i", [0])
        fcntl.ioctl(r, termios.FIONREAD, count)
        return count[0] > 60000  # of the 64 KiB a pipe holds

    def drain():
        select.select([r], [], [], 0.01)
        try:
            return os.read(r, 1 << 16)
        except BlockingIOError:
            return None

    base = _thread._count()
    %(setup)s

    # Ctrl-C once the write is stuck, again each second until the call has
    # raised.
    raised, pressed = threading.Event(), []

    def press_ctrl_c():
        while not blocked():
            time.sleep(0.01)
        while not raised.is_set() and len(pressed) < 5:
            pressed.append(1)
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            raised.wait(1)

    presser = threading.Thread(target=press_ctrl_c)
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    presser.start()
    try:
        call()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    raised.set()
    # The chunks still queued are let go of at once, not when the write
    # returns: a writer stuck with its queue full holds 50 of them.
    held = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    presser.join()
    print(outcome, len(pressed), _thread._count() > base, held < 25 * 1000, flush=True)
    %(end)s
"""


def stuck_transfer(way, store_root, case, end):
    return in_child(way, store_root, STUCK_TRANSFER % {
        "setup": textwrap.indent(textwrap.dedent(STUCK[case]), "    ").strip(),
        "end": end})


# How many Ctrl-C end the call. With the thread, the first stops the writer
# after the write in progress, which never comes, and the second ends the
# wait. Inline, the write itself is interrupted; a file that the transfer
# opened then has its buffer to flush as it is closed, which a second one
# interrupts in turn.
PRESSES = {("a stream on a pipe", "thread"): 2, ("a stream on a pipe", "inline"): 1,
           ("a path on a pipe", "thread"): 2, ("a path on a pipe", "inline"): 2}


@pytest.mark.parametrize("case", ["a stream on a pipe", "a path on a pipe"])
def test_a_second_ctrl_c_ends_the_wait_for_a_write_that_does_not_return(way, store_root, case):
    # Once its write returns, the writer ends by itself: it closes what the
    # transfer opened and holds nothing of the caller's.
    done = stuck_transfer(way, store_root, case, "print(unblock())")
    writing = way == "thread"
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == f"KeyboardInterrupt {PRESSES[case, way]} {writing} True\nTrue\n", done.stderr


@pytest.mark.parametrize("case", STUCK)
def test_a_script_ended_by_ctrl_c_exits_while_the_writer_is_stuck(way, store_root, case):
    # The usual end of a Ctrl-C'd script: the KeyboardInterrupt goes
    # unhandled, and the interpreter exits with the writer still inside its
    # write, without hanging or crashing.
    done = stuck_transfer(way, store_root, case, "raise KeyboardInterrupt")
    writing = way == "thread"
    assert done.stdout == f"KeyboardInterrupt {PRESSES[case, way]} {writing} True\n", done.stderr
    assert done.returncode == -signal.SIGINT, done.stderr
    assert done.stderr.endswith("\nKeyboardInterrupt\n"), done.stderr
    assert "Fatal" not in done.stderr and "terminate" not in done.stderr, done.stderr


def test_the_first_ctrl_c_stops_the_writer_after_the_write_in_progress(way, store_root):
    # Every chunk is queued at once and the caller waits for the writer,
    # whose write takes half a second. Ctrl-C during it: the writer finishes
    # that write and starts no other, and the call raises only then. Written
    # inline, the interrupt lands inside the write itself, or between two.
    # Either way no write begins after the call has raised.
    done = in_child(way, store_root, f"""
        import signal, threading, time
        signal.signal(signal.SIGINT, signal.default_int_handler)
        with open(os.path.join(ROOT, "a"), "wb") as f:
            f.write(os.urandom(5 * {CHUNK}))
        fs = connect()
        log, entered = [], threading.Event()

        class Slow:
            read = None

            def write(self, chunk):
                log.append("in")
                entered.set()
                time.sleep(0.5)
                log.append("out")

        def press_ctrl_c():
            entered.wait(30)
            time.sleep(0.1)
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

        threading.Thread(target=press_ctrl_c).start()
        try:
            fs.download("a", Slow(), {CHUNK})
        except KeyboardInterrupt:
            at_raise = list(log)
        time.sleep(1)
        print((at_raise[-1], log == at_raise))
    """)
    last, unchanged = results(done)
    assert unchanged
    if way == "thread":
        assert last == "out"


def test_a_write_into_the_store_is_always_waited_for(way, store_root):
    # Each store write stalls for a second. Ctrl-C twice during the first:
    # the call raises only once that write has landed, so nothing of it
    # reaches the store afterwards, where it would spoil a retry onto the
    # same path. Written inline, the write ends before the Ctrl-C is seen.
    done = in_child(way, store_root, f"""
        import io, signal, threading, time
        armed = False

        def interrupt(signum, frame):
            if armed:
                raise KeyboardInterrupt

        signal.signal(signal.SIGINT, interrupt)
        data = os.urandom(100 * {CHUNK})
        with open(os.path.join(ROOT, "a"), "wb") as f:
            f.write(data)
        with open(os.path.join(ROOT, "small"), "wb") as f:
            f.write(b"retried")
        stalled, quick = connect({{"vzo.test.delay.write": "1000"}}), connect()

        def into_stream(fs):
            with fs.open("a") as rh, fs.open("b", "wb") as wh:
                rh.download(wh, {CHUNK})

        calls = {{
            "copy_file": lambda fs: fs.copy_file("a", "b", {CHUNK}),
            "upload": lambda fs: fs.upload("b", io.BytesIO(data), {CHUNK}),
            "a stream as destination": into_stream,
        }}
        outcomes = {{}}
        for name, call in calls.items():
            raised = threading.Event()

            def press_ctrl_c_twice():
                for _ in range(2):
                    if raised.wait(0.2):
                        return
                    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

            presser = threading.Thread(target=press_ctrl_c_twice)
            started = time.monotonic()
            armed = True
            presser.start()
            try:
                call(stalled)
                outcome = "returned"
            except KeyboardInterrupt:
                outcome = "KeyboardInterrupt"
            armed = False
            raised.set()
            presser.join()
            at_raise = stored("b")
            quick.copy_file("small", "b")
            time.sleep(max(0, started + 2 - time.monotonic()))
            outcomes[name] = (outcome, at_raise == data[:len(at_raise)], stored("b"))
        print(outcomes)
    """)
    assert results(done) == {name: ("KeyboardInterrupt", True, b"retried") for name in
                             ("copy_file", "upload", "a stream as destination")}
