"""Benchmarks: vedized._fs on a local store, side by side with what a user
would use instead (Python's own file I/O, os, shutil), measured in one run.

    python bench/run.py              # full sizes (256 MiB transfers, ...)
    python bench/run.py --quick      # small sizes: a smoke run
    python bench/run.py --only read  # benchmarks whose name contains "read"

Each figure is the median of several runs; each line prints our time, the
baseline's time and the ratio against the goal.
"""

import argparse
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from vedized import _fs

MiB = 1 << 20


class Bench:
    def __init__(self, root, repeats):
        self.root = root
        self.repeats = repeats
        self.fs = _fs.connect("file://" + root, "bench", _fs.Config())
        self.results = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def timed(self, fn, setup=None):
        times = []
        for _ in range(self.repeats):
            if setup:
                setup()
            gc.collect()
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    def report(self, name, ours, base, goal, kind="time"):
        """kind "time": ratio = ours/base, goal is a maximum.
        kind "throughput": ratio = base/ours (our throughput relative), goal a minimum."""
        ratio = ours / base if kind == "time" else base / ours
        met = ratio <= goal if kind == "time" else ratio >= goal
        sign = "<=" if kind == "time" else ">="
        row = dict(name=name, ours=ours, baseline=base, ratio=ratio, goal=goal,
                   kind=kind, met=met)
        self.results.append(row)
        what = "time" if kind == "time" else "throughput"
        print(f"{name:<40} ours {ours * 1e3:9.2f} ms  baseline {base * 1e3:9.2f} ms  "
              f"{what} ratio {ratio:5.2f} (goal {sign} {goal})  {'ok' if met else 'MISSED'}",
              flush=True)


def make_file(path, size):
    block = os.urandom(min(size, 4 * MiB)) if size else b""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)


def bench_read_whole(b, size):
    make_file(b.path("big.bin"), size)

    def ours():
        with b.fs.open("big.bin") as f:
            data = f.read()
        assert len(data) == size

    def base():
        with open(b.path("big.bin"), "rb") as f:
            data = f.read()
        assert len(data) == size

    b.report(f"read() {size // MiB} MiB", b.timed(ours), b.timed(base), 1.15)


def bench_read_loop(b, size, chunk=MiB):
    make_file(b.path("big.bin"), size)

    def ours():
        with b.fs.open("big.bin") as f:
            while f.read(chunk):
                pass

    def base():
        with open(b.path("big.bin"), "rb") as f:
            while f.read(chunk):
                pass

    b.report(f"read(1 MiB) loop {size // MiB} MiB", b.timed(ours), b.timed(base), 1.15)


def copyfileobj_baseline(b, src, dst, bufsize):
    def base():
        with open(src, "rb") as fi, open(dst, "wb") as fo:
            shutil.copyfileobj(fi, fo, bufsize)
    return b.timed(base, setup=os.sync)


def bench_transfers(b, size, bufsize=MiB):
    make_file(b.path("src.bin"), size)
    local_src = os.path.join(b.local, "local_src.bin")
    local_dst = os.path.join(b.local, "local_dst.bin")
    make_file(local_src, size)
    base = copyfileobj_baseline(b, local_src, local_dst, bufsize)

    def download():
        b.fs.download("src.bin", local_dst, buffer_size=bufsize)

    def upload():
        with open(local_src, "rb") as f:
            b.fs.upload("up.bin", f, buffer_size=bufsize)

    def copy():
        b.fs.copy_file("src.bin", "copy.bin", buffer_size=bufsize)

    # Every run, ours and the baseline's, starts with no dirty pages left by
    # the one before: otherwise whichever runs after a large write pays for
    # its writeback.
    mib = size // MiB
    b.report(f"download {mib} MiB", b.timed(download, setup=os.sync), base, 0.8, "throughput")
    b.report(f"upload {mib} MiB", b.timed(upload, setup=os.sync), base, 0.8, "throughput")
    b.report(f"copy_file {mib} MiB", b.timed(copy, setup=os.sync), base, 0.8, "throughput")


def bench_metadata(b, count):
    os.makedirs(b.path("meta"), exist_ok=True)
    names = [f"f{i:06d}" for i in range(count)]
    for name in names:
        with open(b.path("meta", name), "wb"):
            pass
    store_paths = ["meta/" + n for n in names]
    local_paths = [b.path("meta", n) for n in names]

    def info():
        for p in store_paths:
            b.fs.get_file_info(p)

    def stat():
        for p in local_paths:
            os.stat(p)

    def exists():
        for p in store_paths:
            b.fs.exists(p)

    def os_exists():
        for p in local_paths:
            os.path.exists(p)

    b.report(f"get_file_info x {count}", b.timed(info), b.timed(stat), 2.0)
    b.report(f"exists x {count}", b.timed(exists), b.timed(os_exists), 2.0)


def bench_listdir(b, count):
    d = b.path(f"list{count}")
    os.makedirs(d, exist_ok=True)
    for i in range(count):
        with open(os.path.join(d, f"f{i:06d}"), "wb"):
            pass

    def ours():
        assert len(b.fs.listdir(f"list{count}")) == count

    def base():
        n = 0
        with os.scandir(d) as it:
            for entry in it:
                entry.stat(follow_symlinks=False)
                n += 1
        assert n == count

    b.report(f"listdir {count} entries", b.timed(ours), b.timed(base), 2.0)


PEAK_SCRIPT = """
import os, sys
from vedized import _fs


def status(field):
    # /proc/self/status in kB. VmHWM is this process image's own high-water
    # mark: unlike getrusage's ru_maxrss, it does not carry over what the
    # parent held when it forked us.
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024


root, size, chunk = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
fs = _fs.connect("file://" + root, "bench", _fs.Config())
resident = status("VmRSS")
fs.download("peak.bin", os.path.join(root, "peak.out"), buffer_size=chunk)
# The high-water mark less what was resident before the call: an upper bound
# of what the download added.
print(max(0, status("VmHWM") - resident))
"""


def bench_peak_memory(b, size, chunk=MiB):
    make_file(b.path("peak.bin"), size)
    # Run outside the source tree, so that the installed package is imported.
    out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, b.root, str(size), str(chunk)],
                         cwd=b.local,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"peak-memory run failed:\n{out.stderr}")
    grown = int(out.stdout.strip())
    # Chunks alive at most: 50 queued, the one being written, the one made and
    # waiting for room, and the scratch block; plus a fixed allowance for the
    # worker thread's stack and the interpreter's bookkeeping, which do not
    # grow with the file.
    bound = 53 * chunk
    allowance = MiB
    met = grown <= bound + allowance
    b.results.append(dict(name=f"peak memory download {size // MiB} MiB", ours=grown,
                          baseline=bound, ratio=grown / bound, goal=1.0, kind="memory",
                          met=met))
    print(f"{'peak memory download ' + str(size // MiB) + ' MiB':<40} grew {grown / MiB:8.2f} MiB"
          f"  bound {bound / MiB:.0f} MiB of chunks + {allowance / MiB:.0f} MiB fixed"
          f"  {'ok' if met else 'MISSED'}", flush=True)
    os.unlink(b.path("peak.bin"))
    os.unlink(b.path("peak.out"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    parser.add_argument("--only", default="", help="run benchmarks whose name contains this")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--peak-size", type=int, default=None, help="peak-memory file size, MiB")
    parser.add_argument("--dir", default=None,
                        help="where the store and the local files live (default: /dev/shm "
                             "when it exists, so that the disk's own variance stays out)")
    args = parser.parse_args(argv)

    if args.quick:
        transfer_sizes, big, meta, lists, peak = [MiB], MiB, 100, [100], 8 * MiB
        repeats = args.repeats or 1
    else:
        transfer_sizes, big, meta, lists, peak = [16 * MiB, 64 * MiB, 256 * MiB], 256 * MiB, \
            10000, [1000, 10000, 100000], 1024 * MiB
        repeats = args.repeats or 5

    plan = [
        ("read", lambda b: bench_read_whole(b, big)),
        ("read-loop", lambda b: bench_read_loop(b, big)),
        ("transfers", lambda b: [bench_transfers(b, s) for s in transfer_sizes]),
        ("metadata", lambda b: bench_metadata(b, meta)),
        ("listdir", lambda b: [bench_listdir(b, n) for n in lists]),
        ("peak", lambda b: bench_peak_memory(b, peak)),
    ]
    if args.peak_size:
        peak = args.peak_size * MiB
    print(f"python {sys.version.split()[0]}, {len(os.sched_getaffinity(0))} cpus visible, repeats {repeats}")
    where = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    print(f"files in {where or tempfile.gettempdir()}")
    with tempfile.TemporaryDirectory(prefix="vzo-bench-", dir=where) as tmp:
        root = os.path.join(tmp, "store")
        os.mkdir(root)
        b = Bench(root, repeats)
        b.local = os.path.join(tmp, "local")
        os.mkdir(b.local)
        for name, run in plan:
            if args.only in name:
                run(b)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(b.results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
