"""Path confinement, property-based: no operation reads, writes, lists,
changes or removes anything outside the store's root, and no symbolic link
is ever followed, whatever the path (`..`, `.`, empty components, repeated
slashes, links inside and out, absolute links, non-UTF-8 bytes). Runs with
openat2 and with the component walk.

The world: a sentinel tree beside the root (files with known content,
permission bits and modification times) and a sibling whose name extends the
root's. The root holds files, directories and links of every kind, and is
rebuilt before each example.
"""

import io
import os
import random
import shutil
import stat
import threading

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from vedized import _fs
from conftest import snapshot_tree

EXAMPLES = 250  # per resolution mode
SECRET = b"SENTINEL"  # in every name and content outside the root

# Paths start at an entry of the root (or above it) and go on with any
# components.
STARTS = [b"", b"..", b"../store", b"../outside", b"d", b"d/e", b"d/f", b"in-dir", b"in-file",
          b"d/up", b"rel-out", b"abs-out", b"abs-file", b"d/deep-out", b"sib", b"root-link",
          b"loop", b"dangling", b"\xff\xfe", b"new"]
COMPONENTS = [
    b"", b".", b"..", b"...", b"d", b"e", b"f", b"g", b"new", b"\xff\xfe", b"in-dir", b"up",
    b"outside", b"store", b"store2", b"SENTINEL-secret", b"SENTINEL-dir",
]

paths = st.builds(
    lambda lead, start, parts, trail: (
        (b"/" if lead else b"") + b"/".join([start] + parts) + (b"/" if trail else b"")),
    st.booleans(), st.sampled_from(STARTS), st.lists(st.sampled_from(COMPONENTS), max_size=2),
    st.booleans(),
).flatmap(lambda raw: st.sampled_from(_spellings(raw)))


def _spellings(raw):
    # The same path as bytes, and as text when it is UTF-8.
    try:
        return [raw, raw.decode("utf-8")]
    except UnicodeDecodeError:
        return [raw]


def build_world(world):
    outside = world / "outside"
    (outside / "SENTINEL-dir" / "SENTINEL-empty").mkdir(parents=True)
    (outside / "SENTINEL-secret").write_bytes(SECRET + b" secret")
    (outside / "SENTINEL-dir" / "SENTINEL-inner").write_bytes(SECRET + b" inner")
    os.chmod(outside / "SENTINEL-secret", 0o600)
    (world / "store2").mkdir()
    (world / "store2" / "SENTINEL-sibling").write_bytes(SECRET + b" sibling")
    for number, path in enumerate(sorted(world.rglob("*"), reverse=True)):
        os.utime(path, ns=(10**18 + number, 10**18 + number))
    (world / "store").mkdir()


def fill_store(root, world):
    """The root's contents, made afresh: what an earlier example changed is gone."""
    for entry in os.scandir(root):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.unlink(entry.path)
    (root / "d" / "e").mkdir(parents=True)
    (root / "d" / "f").write_bytes(b"inside f")
    (root / "d" / "e" / "g").write_bytes(b"inside g")
    (root / os.fsdecode(b"\xff\xfe")).write_bytes(b"odd name")
    links = {
        "in-dir": "d", "in-file": "d/f", "d/up": "../in-dir", "loop": "loop",
        "dangling": "nowhere", "rel-out": "../outside", "abs-out": str(world / "outside"),
        "abs-file": str(world / "outside" / "SENTINEL-secret"),
        "d/deep-out": "../../outside/SENTINEL-dir", "sib": "../store2", "root-link": "/",
    }
    for name, target in links.items():
        os.symlink(target, root / name)


def world_snapshot(world):
    """Everything outside the root: the entries beside it, what they hold,
    and the modification times of the directories that hold them."""
    beside = sorted(os.listdir(world))
    return ({name: (os.lstat(world / name).st_mtime_ns, snapshot_tree(world / name))
             for name in beside if name != "store"},
            beside, os.lstat(world).st_mtime_ns)


def model(root, path):
    """How the store reads path, from the entries there now: "above" the
    root, "through" a link or a non-directory, or the kind of its last
    component ("root", "link", "dir", "file", "missing")."""
    parts = []
    for part in os.fsencode(path).split(b"/"):
        if part in (b"", b"."):
            continue
        if part == b"..":
            if not parts:
                return "above"
            parts.pop()
        else:
            parts.append(part)
    if not parts:
        return "root"
    current = os.fsencode(root)
    for index, part in enumerate(parts):
        current = os.path.join(current, part)
        try:
            info = os.lstat(current)
        except FileNotFoundError:
            return "missing"
        last = index == len(parts) - 1
        if stat.S_ISLNK(info.st_mode):
            return "link" if last else "through"
        if not last and not stat.S_ISDIR(info.st_mode):
            return "through"
    return "dir" if stat.S_ISDIR(info.st_mode) else "file"


# ---- the operations, and what each must do on a path of each kind -------------------------

def read(fs, path):
    with fs.open(path) as stream:
        return stream.read() + stream.pread(100, 0)


def download(fs, path):
    sink = io.BytesIO()
    fs.download(path, sink)
    return sink.getvalue()


def write(fs, path):
    with fs.open(path, "wb") as stream:
        stream.write(b"written")


OPERATIONS = {
    "get_file_info": lambda fs, p, q: fs.get_file_info(p),
    "listdir": lambda fs, p, q: fs.listdir(p),
    "listdir-recursive": lambda fs, p, q: fs.listdir(p, True),
    "exists": lambda fs, p, q: fs.exists(p),
    "mkdir": lambda fs, p, q: fs.mkdir(p),
    "remove": lambda fs, p, q: fs.remove(p),
    "rename": lambda fs, p, q: fs.rename(p, q),
    "chmod": lambda fs, p, q: fs.chmod(p, 0o777),
    "chown": lambda fs, p, q: fs.chown(p, None, "root"),
    "read": lambda fs, p, q: read(fs, p),
    "write": lambda fs, p, q: write(fs, p),
    "download": lambda fs, p, q: download(fs, p),
    "upload": lambda fs, p, q: fs.upload(p, io.BytesIO(b"uploaded")),
    "copy_file": lambda fs, p, q: fs.copy_file(p, q),
}

# Operations that must fail on a path whose last component is a link, since
# they would act on what it points to; and those that must fail on the root.
FOLLOWING = {"listdir", "listdir-recursive", "chmod", "read", "write", "download", "upload",
             "mkdir", "copy_file"}
CHANGING = {"mkdir", "remove", "rename", "chmod", "chown", "write", "upload", "copy_file"}
NOT_ON_THE_ROOT = {"remove", "rename", "read", "write", "download", "upload", "copy_file"}


def check_result(name, kind, result, root):
    """What a successful operation returned names nothing outside the root
    and holds none of its bytes."""
    if isinstance(result, bytes):
        assert SECRET not in result
    infos = result if isinstance(result, list) else [result]
    for info in infos:
        if not isinstance(info, _fs.FileInfo):
            continue
        if name == "get_file_info" and kind == "link":
            assert info.type == _fs.Symlink
        try:
            path = info.path
        except UnicodeDecodeError:  # a name that is not UTF-8 has no text form
            continue
        assert SECRET.decode() not in path
        if name.startswith("listdir"):
            assert os.path.lexists(os.path.join(root, path.strip("/")))


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    world = tmp_path_factory.mktemp("world")
    build_world(world)
    return world


@pytest.fixture(scope="module", params=["openat2", "walk"])
def resolution(request):
    """How the store resolves paths, and what the tests of that mode did."""
    counts = {"paths": 0, "escapes": 0, "raced": 0}
    yield request.param, counts
    print(f"\nconfinement ({request.param}): {counts['paths']} paths fuzzed, each under "
          f"{len(OPERATIONS)} operations; {counts['escapes']} escapes; "
          f"{counts['raced']} operations raced by a link swap")


@pytest.fixture
def store(world, resolution):
    """A connection for one test, closed with it. Its examples share it: a
    connection holds nothing that one example could leave to the next."""
    mode, counts = resolution
    options = _fs.Config()
    if mode == "walk":
        options.set("vzo.test.walk", "1")
    return _fs.connect("file://" + str(world / "store"), "tester", options), counts


@settings(max_examples=EXAMPLES, deadline=None, derandomize=True, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(path=paths, other=paths)
def test_no_operation_reaches_outside_the_root(world, store, path, other):
    fs, counts = store
    root = world / "store"
    before = world_snapshot(world)
    counts["paths"] += 2
    fill_store(root, world)
    for name, operation in OPERATIONS.items():
        kind = model(root, path)
        kinds = {kind, model(root, other)} if name in ("rename", "copy_file") else {kind}
        threads = set(threading.enumerate())
        try:
            result = operation(fs, path, other)
        except OSError:
            result = failed = True
        else:
            failed = False
        try:
            assert world_snapshot(world) == before
            assert set(threading.enumerate()) == threads
            if "above" in kinds or "through" in kinds:
                # Nothing beyond a link or above the root is ever reached.
                assert failed or (name == "exists" and result is False)
            elif ("link" in kinds and name in FOLLOWING
                  or "root" in kinds and name in NOT_ON_THE_ROOT):
                assert failed
            elif kind == "link" and name == "exists":
                assert result is True
            if not failed:
                check_result(name, kind, result, root)
        except AssertionError:
            counts["escapes"] += 1
            raise
        if not failed and name in CHANGING:
            fill_store(root, world)  # the next operation meets the whole store again


# ---- links swapped in while operations run ------------------------------------------------

SWAPS = 1500
RACING_OPERATIONS = 400  # per thread


def test_a_directory_swapped_for_a_link_meanwhile_is_never_followed(world, store):
    """One thread keeps exchanging d/sub, a directory, with a link out of
    the root under the same name; two threads meanwhile work below d/sub
    and list or remove d. Whatever the timing, nothing outside changes,
    and nothing read or listed comes from there."""
    fs, counts = store
    root = world / "store"
    fill_store(root, world)
    before = world_snapshot(world)
    sub, moving, link = (root / "d" / name for name in ("sub", "sub.moving", "sub.link"))

    def rebuild():
        # Back to d/sub a directory and d/sub.link the link, whatever a
        # removal or an interrupted exchange left.
        if os.path.islink(sub):
            os.replace(sub, link)
        if os.path.isdir(moving) and not os.path.lexists(sub):
            os.rename(moving, sub)
        os.makedirs(sub, exist_ok=True)
        if not os.path.lexists(link):
            os.symlink(world / "outside" / "SENTINEL-dir", link)

    def swap():
        for _ in range(SWAPS):
            try:
                os.rename(sub, moving)
                os.rename(link, sub)
                os.rename(sub, link)
                os.rename(moving, sub)
            except OSError:
                try:
                    rebuild()
                except OSError:
                    pass

    racing = [
        lambda: write(fs, "d/sub/x"),
        lambda: read(fs, "d/sub/x"),
        lambda: download(fs, "d/sub/SENTINEL-inner"),
        lambda: fs.chmod("d/sub/x", 0o777),
        lambda: fs.chown("d/sub/x", None, "root"),
        lambda: fs.mkdir("d/sub/new/deeper"),
        lambda: fs.listdir("d", True),
        lambda: fs.get_file_info("d/sub/SENTINEL-inner"),
        lambda: fs.rename("d/sub/x", "d/sub/y"),
        lambda: fs.copy_file("d/sub/y", "d/sub/x"),
        lambda: fs.remove("d/sub/new"),
        lambda: fs.remove("d"),
    ]

    def work(seed):
        rng = random.Random(seed)
        for _ in range(RACING_OPERATIONS):
            try:
                result = rng.choice(racing)()
            except OSError:
                continue
            if isinstance(result, bytes):
                assert SECRET not in result
            for info in result if isinstance(result, list) else [result]:
                if isinstance(info, _fs.FileInfo):
                    assert SECRET.decode() not in info.path

    def guarded(seed):
        try:
            work(seed)
        except BaseException as exc:  # handed to the test's thread
            errors.append(exc)

    rebuild()
    errors = []
    threads = [threading.Thread(target=swap, daemon=True)] + [
        threading.Thread(target=guarded, args=(seed,), daemon=True) for seed in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    assert world_snapshot(world) == before
    counts["raced"] += 2 * RACING_OPERATIONS

