"""Where the time of a transfer or a lookup goes: system calls, context
switches and the Python-level calls per operation, beside Python's own way.

    python bench/profile_transfers.py                 # counts for every scenario
    python bench/profile_transfers.py --only small    # scenarios whose name has "small"

Each scenario runs N times in a child process; system calls are counted with
`strace -f -c` (the child run with N operations less the same child with
none, so start-up and connecting cancel out) and divided by N. Time and
context switches come from a run without strace (getrusage over the loop:
voluntary switches are waits on a lock, a condition or a join; involuntary
ones are preemptions).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import KiB, MiB, local_copy, make_file, thread_queue_minimum  # noqa: E402

SMALL = 4 * KiB
BIG = 64 * MiB
CHUNK = 64 * KiB


def scenarios(fs, root, local):
    """name -> (operation taking an index, units per operation, unit)."""
    block = b"x" * SMALL

    def store(*p):
        return os.path.join(root, *p)

    def here(*p):
        return os.path.join(local, *p)

    def upload(i):
        with open(here("small", f"f{i % 1000}"), "rb") as f:
            fs.upload(f"out/u{i}", f)

    def copyfileobj(i):
        with open(here("big.bin"), "rb") as fi, open(here("big.out"), "wb") as fo:
            shutil.copyfileobj(fi, fo, CHUNK)

    chunks = BIG // CHUNK
    return {
        "small-download": (lambda i: fs.download(f"small/f{i % 1000}", here("out", f"d{i}")),
                           1, "file"),
        "small-upload": (upload, 1, "file"),
        "small-copy_file": (lambda i: fs.copy_file(f"small/f{i % 1000}", f"out/c{i}"), 1, "file"),
        "small-python-copy": (lambda i: local_copy(store("small", f"f{i % 1000}"),
                                                   here("out", f"p{i}")), 1, "file"),
        "small-thread+queue": (lambda i: thread_queue_minimum(block), 1, "file"),
        "default-download-64MiB": (lambda i: fs.download("big.bin", here("big.out")),
                                   chunks, "chunk"),
        "default-copy_file-64MiB": (lambda i: fs.copy_file("big.bin", "big.copy"),
                                    chunks, "chunk"),
        "copyfileobj-64KiB-64MiB": (copyfileobj, chunks, "chunk"),
        "info-existing": (lambda i: fs.get_file_info(f"small/f{i % 1000}"), 1, "call"),
        "exists-existing": (lambda i: fs.exists(f"small/f{i % 1000}"), 1, "call"),
        "os.stat-existing": (lambda i: os.stat(store("small", f"f{i % 1000}")), 1, "call"),
        "info-missing": (lambda i: _missing(fs.get_file_info, f"small/m{i}"), 1, "call"),
        "exists-missing": (lambda i: fs.exists(f"small/m{i}"), 1, "call"),
        "os.stat-missing": (lambda i: _missing(os.stat, store("small", f"m{i}")), 1, "call"),
    }


def _missing(lookup, path):
    try:
        lookup(path)
    except FileNotFoundError:
        return
    raise AssertionError(f"{path} exists")


def default_count(name):
    if name.startswith("small"):
        return 500
    if name.startswith(("default", "copyfileobj")):
        return 3
    return 20000


def prepare(tmp):
    root, local = os.path.join(tmp, "store"), os.path.join(tmp, "local")
    for d in (os.path.join(root, "small"), os.path.join(root, "out"),
              os.path.join(local, "small"), os.path.join(local, "out")):
        os.makedirs(d)
    for d in (os.path.join(root, "small"), os.path.join(local, "small")):
        for i in range(1000):
            with open(os.path.join(d, f"f{i}"), "wb") as f:
                f.write(os.urandom(SMALL))
    make_file(os.path.join(root, "big.bin"), BIG)
    make_file(os.path.join(local, "big.bin"), BIG)
    return root, local


def worker(name, count, root, local):
    """Runs in the child: connects, runs the scenario count times and prints
    its wall time, CPU time and context switches."""
    import resource
    from vedized import _fs
    fs = _fs.connect("file://" + root, "bench", _fs.Config())
    op, per, unit = scenarios(fs, root, local)[name]
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    for i in range(count):
        op(i)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    n = max(1, count * per)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print(wall / n, cpu / n, (after.ru_nvcsw - before.ru_nvcsw) / n,
          (after.ru_nivcsw - before.ru_nivcsw) / n)


def child(name, count, tmp, root, local, strace_out=None):
    cmd = [sys.executable, os.path.abspath(__file__), "--worker", name, str(count), root, local]
    if strace_out:
        cmd = ["strace", "-f", "-c", "-o", strace_out] + cmd
    out = subprocess.run(cmd, cwd=tmp, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"{name} failed:\n{out.stderr}")
    return out.stdout


def syscall_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            # Rows: % time, seconds, usecs/call, calls, [errors,] syscall.
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = int(parts[3])
    return counts


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="")
    parser.add_argument("--count", type=int, default=None, help="operations per scenario")
    parser.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        name, count, root, local = args.worker
        worker(name, int(count), root, local)
        return 0

    where = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="vzo-profile-", dir=where) as tmp:
        root, local = prepare(tmp)
        have_strace = shutil.which("strace") is not None
        names = [n for n in scenarios(None, root, local) if args.only in n]
        print(f"{'scenario':<26} {'unit':<6} {'wall':>9} {'cpu':>9} {'vcsw':>6} {'ivcsw':>6}"
              f" {'syscalls':>8}  top system calls per unit")
        for name in names:
            count = args.count or default_count(name)
            _, per, unit = scenarios(None, root, local)[name]
            wall, cpu, vcsw, ivcsw = map(float, child(name, count, tmp, root, local).split())
            line = (f"{name:<26} {unit:<6} {wall * 1e6:7.1f}us {cpu * 1e6:7.1f}us"
                    f" {vcsw:6.2f} {ivcsw:6.2f}")
            if have_strace:
                with_ops, without = os.path.join(tmp, "n.txt"), os.path.join(tmp, "0.txt")
                child(name, count, tmp, root, local, strace_out=with_ops)
                child(name, 0, tmp, root, local, strace_out=without)
                a, b = syscall_counts(with_ops), syscall_counts(without)
                n = count * per
                diff = {k: (a.get(k, 0) - b.get(k, 0)) / n for k in a}
                diff = {k: v for k, v in diff.items() if v >= 0.05}
                top = sorted(diff.items(), key=lambda kv: -kv[1])
                line += f" {sum(diff.values()):8.2f}  " + " ".join(
                    f"{k} {v:.2f}" for k, v in top[:9])
            print(line, flush=True)
            for d in (os.path.join(root, "out"), os.path.join(local, "out")):
                shutil.rmtree(d)
                os.mkdir(d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
