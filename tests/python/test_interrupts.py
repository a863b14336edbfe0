"""Interrupts at random moments of transfers: every call returns or raises
KeyboardInterrupt soon, leaves no thread behind, and what it wrote is a
prefix of the data, whole when it returned. It runs in a child process with
a watchdog, since the fault it guards against is a hang."""

import os

from conftest import run_python, sanitized

# In the child: CHUNK-sized transfers of a file of more chunks than a
# transfer's queue holds, each with a timer armed to raise KeyboardInterrupt
# once, at a random moment within about the time a transfer takes. Slow
# writes of the destination now and then fill the queue.
CHILD = r"""
import faulthandler, io, os, random, signal, statistics, sys, tempfile, time

faulthandler.dump_traceback_later(%(watchdog)d, exit=True)
from vedized import _fs
from conftest import os_thread_ids, threads_left
from handle_counts import live_handle_counts

TRANSFERS = %(transfers)d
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


signal.signal(signal.SIGALRM, handler)

durations = []
for kind in KINDS.values():
    for _ in range(5):
        run, result = kind()
        start = time.perf_counter()
        run()
        durations.append(time.perf_counter() - start)
        assert result() == DATA
span = 1.5 * statistics.median(durations)

threads = os_thread_ids()
counts = {name: [0, 0] for name in KINDS}
for _ in range(TRANSFERS):
    name = random.choice(list(KINDS))
    run, result = KINDS[name]()
    try:
        try:
            armed = True
            signal.setitimer(signal.ITIMER_REAL, random.uniform(0, span))
            run()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            armed = False
        interrupted = False
    except KeyboardInterrupt:
        interrupted = True
    counts[name][interrupted] += 1
    written = result()
    assert written == DATA[:len(written)], name
    assert interrupted or len(written) == len(DATA), name
    assert not threads_left(threads), name

del fs
assert not any(live_handle_counts().values()), live_handle_counts()
print({name: tuple(c) for name, c in counts.items()})
"""


def test_interrupts_at_random_moments_never_hang_a_transfer():
    # Sanitized builds run several times slower: fewer transfers there.
    transfers = 400 if sanitized() else 3000
    watchdog = 100
    code = CHILD % {"watchdog": watchdog, "transfers": transfers, "seed": os.getpid()}
    done = run_python(code)
    assert done.returncode == 0, f"(a hang ends after {watchdog} s)\n{done.stdout}{done.stderr}"
    counts = eval(done.stdout.strip().splitlines()[-1])
    assert sum(done for done, _ in counts.values()) + sum(
        interrupted for _, interrupted in counts.values()) == transfers
    # The timer lands inside most transfers.
    assert sum(interrupted for _, interrupted in counts.values()) > transfers // 4, counts
