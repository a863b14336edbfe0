"""Benchmarks: vedized._fs on a local store, side by side with what a user
would use instead (Python's own file I/O, os, shutil), measured in one run.

    python bench/run.py                  # full sizes (256 MiB transfers, ...)
    python bench/run.py --quick          # tiny sizes: a smoke run, nothing judged
    python bench/run.py --only lookups   # benchmarks whose name contains "lookups"

Every figure interleaves the sides it compares, round by round, in mirrored
order (A B, B A, A B, ...), so that drift of a shared machine falls on both
sides alike. Each round gives one ratio; a line prints the medians of the
absolute figures, the median of the per-round ratios and their range
(min-max), the goal and whether the median meets it.
"""

import argparse
import gc
import json
import os
import queue
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from vedized import _fs

KiB = 1 << 10
MiB = 1 << 20


def fmt_size(size):
    return f"{size // MiB} MiB" if size >= MiB else f"{size // KiB} KiB"


def fmt_time(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.2f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds:.2f} s"


class Bench:
    def __init__(self, root, local, judged, pairs=None):
        self.root = root
        self.local = local
        # At tiny sizes fixed costs swamp the figures: they are printed, not
        # judged against goals set for real sizes.
        self.judged = judged
        self.pairs_override = pairs
        self.fs = _fs.connect("file://" + root, "bench", _fs.Config())
        self.results = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def rounds(self, sides, pairs, setup=None, after_round=None):
        """Times every side once per round, in mirrored order from round to
        round; returns one list of times per side. setup runs untimed before
        each timed call, after_round untimed at the end of each round."""
        pairs = self.pairs_override or pairs
        times = [[] for _ in sides]
        order = list(range(len(sides)))
        for r in range(pairs):
            for i in (order if r % 2 == 0 else reversed(order)):
                if setup:
                    setup()
                gc.collect()
                gc.disable()
                try:
                    start = time.perf_counter()
                    sides[i]()
                    times[i].append(time.perf_counter() - start)
                finally:
                    gc.enable()
            if after_round:
                after_round()
        return times

    def report(self, name, ours, base, base_name, goal, kind="time", per=1, unit=""):
        """One figure from interleaved times of ours and a baseline.

        kind "time": ratio ours/base, goal a maximum; kind "throughput":
        ratio base/ours (our throughput relative to the baseline's), goal a
        minimum; goal None: printed for information, never judged. per
        divides the absolute figures (calls or files in one sample)."""
        if kind == "time":
            ratios = [o / b for o, b in zip(ours, base)]
        else:
            ratios = [b / o for o, b in zip(ours, base)]
        ratio = statistics.median(ratios)
        ours_m = statistics.median(ours) / per
        base_m = statistics.median(base) / per
        sign = "<=" if kind == "time" else ">="
        if goal is None:
            met, verdict, goal_text = None, "", "no goal"
        elif not self.judged:
            met, verdict, goal_text = None, "not judged at this size", f"goal {sign} {goal}"
        else:
            met = ratio <= goal if kind == "time" else ratio >= goal
            verdict, goal_text = ("ok" if met else "MISSED"), f"goal {sign} {goal}"
        self.results.append(dict(
            name=name, ours=ours_m, baseline=base_m, baseline_name=base_name, unit=unit,
            ratio=ratio, ratio_min=min(ratios), ratio_max=max(ratios), pairs=len(ratios),
            goal=goal, kind=kind, met=met))
        what = "time" if kind == "time" else "throughput"
        print(f"{name:<34} ours {fmt_time(ours_m):>10}{unit:<5} {base_name:>20} {fmt_time(base_m):>10}"
              f"  {what} ×{ratio:5.2f} ({min(ratios):.2f}–{max(ratios):.2f})"
              f"  {goal_text}  {verdict}", flush=True)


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

    t = b.rounds([ours, base], 15)
    b.report(f"read() {size // MiB} MiB", *t, "open().read()", 1.15)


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

    t = b.rounds([ours, base], 15)
    b.report(f"read(1 MiB) loop {size // MiB} MiB", *t, "read loop", 1.15)


def local_copy(src, dst):
    # What a user writes to copy a small file with Python's own I/O.
    with open(src, "rb") as fi, open(dst, "wb") as fo:
        fo.write(fi.read())


def bench_transfers(b, size, bufsize, goal, pairs):
    """download to a path, upload from an open local file, copy_file within
    the store; bufsize None is the default buffer (no buffer_size given, no
    size configured on the connection)."""
    base_size = bufsize or 64 * KiB
    label = f"{fmt_size(base_size)} {'chunks' if bufsize else 'default'}"
    make_file(b.path("src.bin"), size)
    local_src = os.path.join(b.local, "local_src.bin")
    local_dst = os.path.join(b.local, "local_dst.bin")
    make_file(local_src, size)
    kwargs = {"buffer_size": bufsize} if bufsize else {}

    def copyfileobj():
        with open(local_src, "rb") as fi, open(local_dst, "wb") as fo:
            shutil.copyfileobj(fi, fo, base_size)

    def copyfile():
        shutil.copyfile(local_src, local_dst)

    def download():
        b.fs.download("src.bin", local_dst, **kwargs)

    def upload():
        with open(local_src, "rb") as f:
            b.fs.upload("up.bin", f, **kwargs)

    def copy():
        b.fs.copy_file("src.bin", "copy.bin", **kwargs)

    base_name = f"copyfileobj {fmt_size(base_size)}"
    # Every run starts with no dirty pages left by the one before: otherwise
    # whichever runs after a large write pays for its writeback.
    for op, ours, path_to_path in (("download", download, True), ("upload", upload, False),
                                   ("copy_file", copy, True)):
        sides = [ours, copyfileobj] + ([copyfile] if path_to_path else [])
        t = b.rounds(sides, pairs, setup=os.sync)
        name = f"{op} {fmt_size(size)}, {label}"
        b.report(name, t[0], t[1], base_name, goal, "throughput")
        if path_to_path:
            b.report(name, t[0], t[2], "shutil.copyfile", None, "throughput")


def make_paths(b, count, store_dir, missing):
    """count store paths under store_dir (created) and their local twins;
    the files exist unless missing."""
    os.makedirs(b.path(store_dir), exist_ok=True)
    names = [f"{'m' if missing else 'f'}{i:06d}" for i in range(count)]
    if not missing:
        for name in names:
            with open(b.path(store_dir, name), "wb"):
                pass
    return [f"{store_dir}/{n}" if store_dir else n for n in names], \
        [b.path(store_dir, n) for n in names]


def bench_lookups(b, count, per_sample, pairs):
    """count paths per case; each sample looks up per_sample of them, the
    next round the next slice, so that the two sides of a round are timed
    close together."""
    fs = b.fs
    # get_file_info's goals are the floor of the store's confined lookup, as
    # measured, plus a margin, so that a miss means a regression: about 1.3x
    # os.stat for an existing entry (three system calls against one), up to
    # 1.47x for a miss at depth 4 (Python 3.12 and later raise more slowly).
    # docs/benchmarks.md gives the figures and the reason.
    cases = (("existing", "meta", False, 1.5), ("missing, depth 1", "", True, 1.4),
             ("missing, depth 4", "deep/a/b", True, 1.6))
    for what, store_dir, missing, info_goal in cases:
        all_store, all_local = make_paths(b, count, store_dir, missing)
        # The figures mean something only if both sides give the same answers.
        assert all(fs.exists(p) != missing for p in all_store[:10])
        assert all(os.path.exists(p) != missing for p in all_local[:10])
        n = min(per_sample, count)
        store_paths, local_paths = all_store[:n], all_local[:n]
        position = 0

        def next_slice():
            nonlocal store_paths, local_paths, position
            position = (position + n) % count
            store_paths = all_store[position:position + n]
            local_paths = all_local[position:position + n]

        if missing:
            def info():
                for p in store_paths:
                    try:
                        fs.get_file_info(p)
                    except FileNotFoundError:
                        pass

            def os_stat():
                for p in local_paths:
                    try:
                        os.stat(p)
                    except FileNotFoundError:
                        pass
            base_name = "os.stat raising"
        else:
            def info():
                for p in store_paths:
                    fs.get_file_info(p)

            def os_stat():
                for p in local_paths:
                    os.stat(p)
            base_name = "os.stat"

        def exists():
            for p in store_paths:
                fs.exists(p)

        def os_exists():
            for p in local_paths:
                os.path.exists(p)

        t = b.rounds([info, os_stat], pairs, after_round=next_slice)
        b.report(f"get_file_info, {what}", *t, base_name, info_goal,
                 per=n, unit="/call")
        t = b.rounds([exists, os_exists], pairs, after_round=next_slice)
        b.report(f"exists, {what}", *t, "os.path.exists", 1.1, per=n, unit="/call")


def _take_one(q):
    # The writer thread's part of a one-chunk transfer, with its 0.01 s polls.
    while True:
        try:
            q.get(timeout=0.01)
            return
        except queue.Empty:
            pass


def thread_queue_minimum(chunk):
    # The least a transfer's design costs: a queue of 50, one writer thread
    # started, one chunk handed over through the queue, the thread joined.
    q = queue.Queue(50)
    t = threading.Thread(target=_take_one, args=(q,))
    t.start()
    q.put(chunk)
    t.join()


def bench_small_files(b, count, batch, pairs, size=4 * KiB):
    """count files of size bytes; each sample transfers batch of them, the
    next round the next batch. Figures are per file."""
    fs = b.fs
    names = [f"f{i:06d}" for i in range(count)]
    block = os.urandom(size)
    for d in (b.path("small"), os.path.join(b.local, "small")):
        os.makedirs(d, exist_ok=True)
        for n in names:
            with open(os.path.join(d, n), "wb") as f:
                f.write(block)
    outs = {side: (os.path.join(b.local, f"out-{side}"), b.path(f"out-{side}"))
            for side in ("ours", "python")}
    for local_out, store_out in outs.values():
        os.makedirs(local_out)
        os.makedirs(store_out)
    position = 0

    def current():
        return names[position:position + batch]

    def next_round():
        # Every round writes new files: the outputs go, untimed.
        nonlocal position
        for d in (p for pair in outs.values() for p in pair):
            for n in os.listdir(d):
                os.unlink(os.path.join(d, n))
        position = (position + batch) % count

    def download():
        for n in current():
            fs.download("small/" + n, os.path.join(outs["ours"][0], n))

    def upload():
        for n in current():
            with open(os.path.join(b.local, "small", n), "rb") as f:
                fs.upload("out-ours/" + n, f)

    def copy():
        for n in current():
            fs.copy_file("small/" + n, "out-ours/" + n)

    def python_copy(src_dir, dst_dir):
        def run():
            for n in current():
                local_copy(os.path.join(src_dir, n), os.path.join(dst_dir, n))
        return run

    def minimum():
        for _ in current():
            thread_queue_minimum(block)

    store_src, local_src = b.path("small"), os.path.join(b.local, "small")
    for op, ours, src, dst in (("download", download, store_src, outs["python"][0]),
                               ("upload", upload, local_src, outs["python"][1]),
                               ("copy_file", copy, store_src, outs["python"][1])):
        t = b.rounds([ours, python_copy(src, dst), minimum], pairs, after_round=next_round)
        n = min(batch, count)
        name = f"{op} {size // KiB} KiB file"
        b.report(name, t[0], t[2], "thread+queue", 1.3, per=n, unit="/file")
        b.report(name, t[0], t[1], "open/read/write", None, per=n, unit="/file")


def _cached_name(cache, lookup, attr, ident):
    # Owner and group names, looked up once per id for the process, as the
    # store keeps them; digits where the system has no name.
    try:
        return cache[ident]
    except KeyError:
        try:
            name = getattr(lookup(ident), attr)
        except KeyError:
            name = str(ident)
        cache[ident] = name
        return name


_users, _groups = {}, {}


def scandir_records(d, prefix):
    """What listdir gives, built from os.scandir: one record per entry with
    the same fields (path, owner and group names, type, permission bits,
    size, mtime and atime in ms), sorted by name."""
    import grp
    import pwd

    def user(uid):
        return _cached_name(_users, pwd.getpwuid, "pw_name", uid)

    def group(gid):
        return _cached_name(_groups, grp.getgrgid, "gr_name", gid)

    records = []
    with os.scandir(d) as it:
        for entry in it:
            st = entry.stat(follow_symlinks=False)
            mode = st.st_mode
            kind = (1 if stat.S_ISDIR(mode) else 2 if stat.S_ISREG(mode)
                    else 3 if stat.S_ISLNK(mode) else 0)
            records.append((prefix + entry.name, user(st.st_uid), group(st.st_gid), kind,
                            stat.S_IMODE(mode), st.st_size, st.st_mtime_ns // 1000000,
                            st.st_atime_ns // 1000000))
    records.sort()
    return records


def bench_listdir(b, count, pairs):
    name = f"list{count}"
    d = b.path(name)
    os.makedirs(d, exist_ok=True)
    for i in range(count):
        with open(os.path.join(d, f"f{i:06d}"), "wb"):
            pass

    def ours():
        assert len(b.fs.listdir(name)) == count

    def base():
        assert len(scandir_records(d, f"/{name}/")) == count

    t = b.rounds([ours, base], pairs)
    b.report(f"listdir {count} entries", *t, "scandir+stat", 2.0)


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
    met = grown <= bound + allowance if b.judged else None
    verdict = "not judged at this size" if met is None else "ok" if met else "MISSED"
    name = f"peak memory download {size // MiB} MiB"
    b.results.append(dict(name=name, ours=grown, baseline=bound, ratio=grown / bound,
                          goal=1.0, kind="memory", met=met))
    print(f"{name:<34} grew {grown / MiB:8.2f} MiB  bound {bound / MiB:.0f} MiB of chunks"
          f" + {allowance / MiB:.0f} MiB fixed  {verdict}", flush=True)
    os.unlink(b.path("peak.bin"))
    os.unlink(b.path("peak.out"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="tiny sizes, one round each, no verdicts: a smoke run")
    parser.add_argument("--only", default="", help="run benchmarks whose name contains this")
    parser.add_argument("--pairs", type=int, default=None,
                        help="rounds per figure, instead of each benchmark's own count")
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--peak-size", type=int, default=None, help="peak-memory file size, MiB")
    parser.add_argument("--dir", default=None,
                        help="where the store and the local files live (default: /dev/shm "
                             "when it exists, so that the disk's own variance stays out)")
    args = parser.parse_args(argv)

    if args.quick:
        big, peak = MiB, 8 * MiB
        transfers = [(MiB, MiB, 1)]
        default_transfers = [(MiB, 1)]
        lookups, small, lists = (100, 100, 1), (20, 10, 1), [(100, 1)]
        pairs = args.pairs or 1
    else:
        big, peak = 256 * MiB, 1024 * MiB
        transfers = [(16 * MiB, MiB, 21), (64 * MiB, MiB, 15), (256 * MiB, MiB, 11)]
        default_transfers = [(128 * MiB, 11), (256 * MiB, 11)]
        lookups, small, lists = (10000, 2000, 51), (10000, 100, 101), \
            [(1000, 31), (10000, 15), (100000, 7)]
        pairs = args.pairs
    if args.peak_size:
        peak = args.peak_size * MiB

    plan = [
        ("read", lambda b: bench_read_whole(b, big)),
        ("read-loop", lambda b: bench_read_loop(b, big)),
        ("transfers", lambda b: [bench_transfers(b, s, c, 0.8, n) for s, c, n in transfers]),
        ("transfers-default",
         lambda b: [bench_transfers(b, s, None, 0.85, n) for s, n in default_transfers]),
        ("lookups", lambda b: bench_lookups(b, *lookups)),
        ("small-files", lambda b: bench_small_files(b, *small)),
        ("listdir", lambda b: [bench_listdir(b, n, p) for n, p in lists]),
        ("peak", lambda b: bench_peak_memory(b, peak)),
    ]
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"python {sys.version.split()[0]}, {len(os.sched_getaffinity(0))} cpus visible, "
          f"load {load}")
    where = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    print(f"files in {where or tempfile.gettempdir()}")
    if args.quick:
        print("quick run: figures at tiny sizes are printed, not judged")
    with tempfile.TemporaryDirectory(prefix="vzo-bench-", dir=where) as tmp:
        root = os.path.join(tmp, "store")
        local = os.path.join(tmp, "local")
        os.mkdir(root)
        os.mkdir(local)
        b = Bench(root, local, judged=not args.quick, pairs=pairs)
        for name, run in plan:
            if args.only in name:
                run(b)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(b.results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
