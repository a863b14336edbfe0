"""Interrupts at random moments of transfers: every call returns or raises
KeyboardInterrupt soon, leaves no thread behind, and what it wrote is a
prefix of the data, whole when it returned. It runs in a child process with
a watchdog, since the fault it guards against is a hang."""

import os

from conftest import run_python, sanitized

# In the child: CHUNK-sized transfers of a file of more chunks than a
# transfer's queue holds, each with a timer armed to raise KeyboardInterrupt
# once, at a random moment of a window that each kind of transfer keeps for
# itself. The window follows the outcomes, so that about TARGET of each
# kind's transfers are interrupted however long they take on a busy machine
# and however that changes during the run: it widens a little after an
# interrupted transfer and narrows after a whole one, a staircase that
# settles where TARGET of the moments fall within the call, evenly spread
# over it. Slow writes of the destination now and then fill the queue. Each
# kind's outcomes are counted: returned whole; cut short (the interrupt came
# out through the module's own code, with less than the whole written);
# interrupted in the module with everything written; and interrupted
# outside it, once the call had returned. The last is no fault: a producer
# that has queued its last chunk waits for the writer in polls of 10 ms and
# returns when the writer ends, so a signal that arrives in that wait is
# handled just after the call.
CHILD = r"""
import faulthandler, io, math, os, random, shutil, signal, statistics, tempfile, time

faulthandler.dump_traceback_later(%(watchdog)d, exit=True)
from vedized import _fs
from conftest import os_thread_ids, threads_left
from handle_counts import live_handle_counts

TRANSFERS = %(transfers)d
TARGET = %(target)r
STEP = 0.2
CHUNK = 16 * 1024
DATA = os.urandom(64 * CHUNK + 123)
random.seed(%(seed)d)

root, local = tempfile.mkdtemp(), tempfile.mkdtemp()
with open(os.path.join(root, "src.bin"), "wb") as f:
    f.write(DATA)
fs = _fs.connect("file://" + root, "u", None)


class Sink(io.BytesIO):
    def write(self, chunk):
        if random.random() < 0.05:
            time.sleep(0.0005)
        return super().write(chunk)


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.source = io.BytesIO(DATA)

    def readable(self):
        return True

    def read(self, size=-1):
        return self.source.read(size)


def stored(path):
    with open(os.path.join(root, path), "rb") as f:
        return f.read()


def local_file():
    with open(os.path.join(local, "down.bin"), "rb") as f:
        return f.read()


def to_stream():
    sink = Sink()
    return lambda: fs.download("src.bin", sink, CHUNK), sink.getvalue


def stream_to_stream():
    def run():
        with fs.open("src.bin") as rh, fs.open("pair.bin", "wb") as wh:
            rh.download(wh, CHUNK)
    return run, lambda: stored("pair.bin")


KINDS = {
    "download to a stream": to_stream,
    "download to a path": lambda: (
        lambda: fs.download("src.bin", os.path.join(local, "down.bin"), CHUNK), local_file),
    "upload": lambda: (lambda: fs.upload("up.bin", io.BytesIO(DATA), CHUNK),
                       lambda: stored("up.bin")),
    "upload, unseekable": lambda: (lambda: fs.upload("up.bin", Unseekable(), CHUNK),
                                   lambda: stored("up.bin")),
    "copy_file": lambda: (lambda: fs.copy_file("src.bin", "copy.bin", CHUNK),
                          lambda: stored("copy.bin")),
    "stream to stream": stream_to_stream,
}

armed = False


def handler(signum, frame):
    global armed
    if armed:
        armed = False
        raise KeyboardInterrupt


def raised_in_module(exc):
    # Whether the exception came out through the module's own code (its
    # frames name a .pyx or .pxi file): the interrupt landed while the
    # module was transferring.
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename.endswith((".pyx", ".pxi")):
            return True
        tb = tb.tb_next
    return False


signal.signal(signal.SIGALRM, handler)

# Each kind's window starts at its own median duration over TARGET.
spans = {}
for name, kind in KINDS.items():
    durations = []
    for _ in range(5):
        run, result = kind()
        start = time.perf_counter()
        run()
        durations.append(time.perf_counter() - start)
        assert result() == DATA
    spans[name] = statistics.median(durations) / TARGET

WHOLE, CUT_SHORT, INTERRUPTED_WHOLE, OUTSIDE = range(4)
threads = os_thread_ids()
counts = {name: [0, 0, 0, 0] for name in KINDS}
for _ in range(TRANSFERS):
    name = random.choice(list(KINDS))
    run, result = KINDS[name]()
    try:
        try:
            armed = True
            signal.setitimer(signal.ITIMER_REAL, random.uniform(0, spans[name]))
            run()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            armed = False
        interrupted = inside = False
    except KeyboardInterrupt as exc:
        # Only the answer is kept: the traceback's frames hold the streams.
        interrupted, inside = True, raised_in_module(exc)
    written = result()
    assert written == DATA[:len(written)], name
    assert interrupted or len(written) == len(DATA), name
    assert not threads_left(threads), name
    if not interrupted:
        outcome = WHOLE
    elif not inside:
        outcome = OUTSIDE
    else:
        outcome = CUT_SHORT if len(written) < len(DATA) else INTERRUPTED_WHOLE
    counts[name][outcome] += 1
    # Long steps at first, so that a window that starts far off (the first
    # transfers of a run slower or quicker than the rest) soon settles.
    step = max(STEP, 0.5 / math.sqrt(sum(counts[name])))
    spans[name] *= math.exp(step * (1 - TARGET) if interrupted else -step * TARGET)

del fs
assert not any(live_handle_counts().values()), live_handle_counts()
shutil.rmtree(root)
shutil.rmtree(local)
print({name: tuple(c) for name, c in counts.items()})
"""


def test_interrupts_at_random_moments_never_hang_a_transfer():
    # Sanitized builds run several times slower: fewer transfers there.
    transfers = 400 if sanitized() else 3000
    watchdog = 100
    code = CHILD % {"watchdog": watchdog, "transfers": transfers, "target": 0.75,
                    "seed": os.getpid()}
    done = run_python(code)
    assert done.returncode == 0, f"(a hang ends after {watchdog} s)\n{done.stdout}{done.stderr}"
    counts = eval(done.stdout.strip().splitlines()[-1])
    assert sum(map(sum, counts.values())) == transfers
    for name, (whole, cut_short, interrupted_whole, outside) in counts.items():
        kind = whole + cut_short + interrupted_whole + outside
        # The timer fires within most calls of every kind: the window keeps
        # about three quarters interrupted, whatever the load.
        assert whole < kind // 2, (name, counts)
        # And the module acts on it: every kind has transfers cut short, so
        # that the prefix, thread and handle checks above see interrupted
        # transfers of each kind. From a sixth to three quarters of a kind
        # are (on an idle machine, under the sanitizers, with sixteen copies
        # at once or beside busy loops on every core); a twentieth is the
        # floor. A module that ran no signal handler while it transferred
        # would cut none short.
        assert cut_short >= kind // 20, (name, counts)
