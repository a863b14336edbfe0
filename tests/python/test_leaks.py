"""No library handle outlives the Python objects that hold it: after each
workload, once its objects are gone and collected, the local store's live
handle counts (stores, options, contexts, streams, statuses, listings,
summaries, lists and calls) are back where they started."""

import gc
import io
import os
import pwd
from types import SimpleNamespace

import pytest

from vedized import _fs
from handle_counts import live_handle_counts

DATA = os.urandom(256 * 1024 + 3)


def settled_counts():
    gc.collect()
    return live_handle_counts()


def assert_live(before, **more):
    """The counts now are before plus more (kind=extra handles)."""
    expected = dict(before)
    for kind, extra in more.items():
        expected[kind] += extra
    assert live_handle_counts() == expected


# ---- workloads: each takes the environment and leaves nothing behind it ---------

def connect_and_drop(env):
    before = live_handle_counts()
    fs = env.connect()
    assert fs.exists("/")
    # A connection holds its store and the options it was created with.
    assert_live(before, store=1, options=1)
    config = _fs.Config()
    config.setInt64("fs.ovk.read.buffer.size", 4096)
    other = _fs.connect(env.uri, "tester", config)
    assert_live(before, store=2, options=2)
    del fs, other


def failed_connects(env):
    missing = "file://" + str(env.tmp / "missing")
    a_file = env.tmp / "plain"
    a_file.write_bytes(b"x")
    for uri, entries in [(missing, None), ("file://relative/root", None),
                         ("http://example.invalid/", None), ("file://" + str(a_file), None),
                         (env.uri, {"vzo.test.fail.init": "3009:injected"}),
                         (env.uri, {"vzo.test.unknown": "1"})]:
        with pytest.raises(ValueError):
            _fs.connect(uri, "tester", env.config(entries))
    fs = _fs.FileSystem()
    with pytest.raises(ValueError):
        fs._connect(missing, "tester", None)
    assert fs._connect(env.uri, "tester", None) is True
    with pytest.raises(ValueError):
        fs._connect(env.uri, "again", None)  # already connected


def metadata(env):
    fs = env.connect()
    user = pwd.getpwuid(os.geteuid()).pw_name
    assert fs.mkdir("a/b/c") is True
    (env.root / "a" / "f").write_bytes(b"abc")
    assert fs.exists("a/f") and not fs.exists("a/none")
    assert fs.get_file_info("a/f").size == 3
    assert fs.chmod("a/f", 0o600) is True
    assert fs.chown("a/f", user) is True
    assert fs.rename("a/f", "a/g") is True
    assert [i.path for i in fs.listdir("a")] == ["/a/b/", "/a/g"]
    for failing, error in [(lambda: fs.get_file_info("missing"), FileNotFoundError),
                           (lambda: fs.listdir("missing"), FileNotFoundError),
                           (lambda: fs.listdir("a/g"), OSError),
                           (lambda: fs.rename("missing", "a/g"), OSError),
                           (lambda: fs.remove("a", recursive=False), OSError),
                           (lambda: fs.chmod("missing", 0o644), OSError),
                           (lambda: fs.chown("missing", user), OSError),
                           (lambda: fs.mkdir("a/g/x"), OSError),
                           (lambda: fs.get_file_info("../above"), OSError)]:
        with pytest.raises(error):
            failing()
    assert fs.remove("a") is True


def injected_metadata_failure(env, call):
    fs = env.connect({"vzo.test.fail." + call: "3009:injected"})
    (env.root / "d").mkdir()
    (env.root / "d" / "f").write_bytes(b"x")
    user = pwd.getpwuid(os.geteuid()).pw_name
    with pytest.raises(OSError):
        {"getFileStatus": lambda: fs.get_file_info("d/f"),
         "listDir": lambda: fs.listdir("d"),
         "exists": lambda: fs.exists("d/f"),
         "mkdir": lambda: fs.mkdir("e"),
         "remove": lambda: fs.remove("d"),
         "rename": lambda: fs.rename("d/f", "d/g"),
         "setPermission": lambda: fs.chmod("d/f", 0o600),
         "setOwner": lambda: fs.chown("d/f", user)}[call]()


def listings(env):
    for i in range(40):
        path = env.root / "t" / str(i % 4) / "f{}".format(i)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"x" * i)
    fs = env.connect()
    assert len(fs.listdir("t", True)) == 44
    assert len(fs.listdir("t/1")) == 10
    assert fs.listdir("t/0", recursive=False)[0].size == 0
    odd = env.connect({"vzo.test.null.getListDirFileStatus": "1",
                       "vzo.test.null.getFileStatusPath": "1"})
    try:
        odd.listdir("t")
        odd.get_file_info("t")
    except OSError:
        pass  # how null answers surface is not this test's concern; leaks are


def streams(env):
    fs = env.connect()
    before = live_handle_counts()
    lines = [b"first\n", b"second\n", b"third"]
    with fs.open("s/data.bin", "wb") as out:
        assert_live(before, ioContext=1)
        out.write(lines[0])
        out.writelines([lines[1], memoryview(lines[2])])
        out.flush()
        assert out.tell() == 18
    with fs.open("s/data.bin") as stream:
        assert stream.read(3) == b"fir"
        assert stream.pread(6, 6) == b"second"
        stream.seek(0)
        assert stream.readall() == b"".join(lines)
        assert stream.size() == 18
        stream.seek(13)
        assert (stream.tell(), stream.read()) == (13, lines[2])
    # A closed stream keeps its handle until the object goes.
    assert_live(before, ioContext=2)
    del out, stream
    assert_live(before)
    for failing, error in [(lambda: fs.open("missing"), FileNotFoundError),
                           (lambda: fs.open("s/data.bin", "ab"), OSError),
                           (lambda: fs.open("s", "wb"), OSError),
                           (lambda: fs.open("s/data.bin", "xb"), Exception)]:
        with pytest.raises(error):
            failing()
    closed = fs.open("s/data.bin")
    closed.close()
    with pytest.raises(ValueError):
        closed.read()


def injected_stream_failures(env):
    (env.root / "f").write_bytes(DATA)
    fs = env.connect({"vzo.test.fail.read": "3009:lost", "vzo.test.fail.read.after": "1",
                      "vzo.test.fail.pread": "3009:lost", "vzo.test.fail.write": "3009:full",
                      "vzo.test.fail.close": "3009:cannot close",
                      "vzo.test.fail.close.times": "1"})
    stream = fs.open("f")
    stream.read(10)
    with pytest.raises(OSError):
        stream.read(10)
    with pytest.raises(OSError):
        stream.pread(10, 0)
    out = fs.open("g", "wb")
    with pytest.raises(OSError):
        out.write(b"abc")
    with pytest.raises(OSError):
        out.close()  # the first close fails; the stream is freed with its object
    with pytest.raises(OSError):
        env.connect({"vzo.test.fail.open": "3003:denied"}).open("f")


def streams_dropped_without_close(env):
    (env.root / "f").write_bytes(DATA)
    fs = env.connect()
    before = live_handle_counts()
    reader = fs.open("f")
    reader.read(100)
    writer = fs.open("w", "wb")
    writer.write(b"unfinished")
    assert_live(before, ioContext=2)
    del reader, writer
    assert_live(before)
    # A stream left in a reference cycle goes with the collector.
    cycle = SimpleNamespace(stream=fs.open("f"))
    cycle.self = cycle
    del cycle


def file_system_dropped_while_a_stream_lives(env):
    (env.root / "f").write_bytes(DATA)
    before = live_handle_counts()
    stream = env.connect().open("f")  # the stream keeps its file system
    gc.collect()
    assert_live(before, store=1, options=1, ioContext=1)
    assert stream.read(5) == DATA[:5]
    del stream
    gc.collect()
    assert_live(before)
    assert env.connect().open("f").read() == DATA
    writer = env.connect().open("g", "wb")
    writer.write(DATA[:10])
    del writer


def transfers(env):
    fs = env.connect()
    local = env.tmp / "local.bin"
    local.write_bytes(DATA)
    with open(local, "rb") as source:
        fs.upload("up/a.bin", source, 4096)
    fs.upload("up/b.bin", io.BytesIO(DATA))
    target = io.BytesIO()
    fs.download("up/a.bin", target, 10000)
    assert target.getvalue() == DATA
    fs.download("up/b.bin", str(env.tmp / "down.bin"))
    fs.copy_file("up/a.bin", "up/c.bin", 8192)
    assert (env.root / "up" / "c.bin").read_bytes() == DATA
    with fs.open("up/a.bin") as stream:
        copy = io.BytesIO()
        stream.download(copy)
        assert copy.getvalue() == DATA
    with fs.open("up/d.bin", "wb") as stream:
        stream.upload(io.BytesIO(DATA[:5000]))


class FullDestination(io.RawIOBase):
    def writable(self):
        return True

    def write(self, data):
        raise OSError("destination full")


def failing_transfers(env):
    fs = env.connect()
    (env.root / "src.bin").write_bytes(DATA)
    with pytest.raises(FileNotFoundError):
        fs.download("missing", io.BytesIO())
    with pytest.raises(OSError):
        fs.download("src.bin", FullDestination(), 4096)
    with pytest.raises(OSError):
        fs.copy_file("src.bin", "src.bin")
    with pytest.raises(OSError):
        fs.copy_file("missing", "dest.bin")
    (env.root / "dir").mkdir()
    with pytest.raises(OSError):
        fs.upload("dir", io.BytesIO(DATA))  # a directory cannot be written
    broken = env.connect({"vzo.test.fail.read": "3009:lost the disk",
                          "vzo.test.fail.read.after": "3",
                          "vzo.test.fail.write": "3009:quota exceeded",
                          "vzo.test.fail.write.after": "1"})
    with pytest.raises(OSError):
        broken.download("src.bin", io.BytesIO(), 4096)
    with pytest.raises(OSError):
        broken.upload("up.bin", io.BytesIO(DATA), 4096)
    with pytest.raises(OSError):
        broken.copy_file("src.bin", "copy.bin", 4096)


WORKLOADS = [connect_and_drop, failed_connects, metadata, listings, streams,
             injected_stream_failures, streams_dropped_without_close,
             file_system_dropped_while_a_stream_lives, transfers, failing_transfers]


@pytest.fixture
def env(uri, store_root, tmp_path, make_config, connect_fs):
    return SimpleNamespace(uri=uri, root=store_root, tmp=tmp_path, config=make_config,
                           connect=connect_fs)


@pytest.mark.parametrize("workload", WORKLOADS, ids=lambda w: w.__name__)
def test_no_library_handle_outlives_its_objects(env, workload):
    before = settled_counts()
    assert all(count >= 0 for count in before.values())
    workload(env)
    assert settled_counts() == before


@pytest.mark.parametrize("call", ["getFileStatus", "listDir", "exists", "mkdir", "remove",
                                  "rename", "setPermission", "setOwner"])
def test_no_library_handle_outlives_an_injected_metadata_failure(env, call):
    before = settled_counts()
    injected_metadata_failure(env, call)
    assert settled_counts() == before
