"""Faults injected into every library call the module makes, end to end.

Each call fails once (`vzo.test.fail.<call>` with `.times` 1) or answers
false; the module must raise the right exception with the store's message as
its single bytes argument, change nothing in the store, leave no stream open
and no thread running, and work again once the fault has passed. Transfers
that fail part-way raise, and what reached the destination is a prefix of
the source.
"""

import gc
import grp
import io
import os
import threading

import pytest

from vedized import _fs
from conftest import snapshot_tree

DATA = bytes(range(256)) * 64  # 16 KiB
GROUP = grp.getgrgid(os.getgid()).gr_name

# Injected failures: (option value, the message the library reports).
PLAIN = ("3009:the disk is on fire", b"the disk is on fire")
EOF = ("3009:EOF while the disk burns", b"EOF while the disk burns")
EOF_LIKE_END = ("3005:EOF reached, 0 bytes", b"EOF reached, 0 bytes")
BAD_UTF8 = (b"3009:bad \xff\xfe bytes", b"bad \xff\xfe bytes")
NOT_FOUND = ("3001:vanished", b"vanished")
FAILURES = [PLAIN, EOF, EOF_LIKE_END, BAD_UTF8, NOT_FOUND]
FAILURE_IDS = ["plain", "eof", "eof-reached", "bad-utf8", "not-found"]


def open_fds():
    found = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            found[fd] = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:  # the listing's own descriptor
            pass
    return found


@pytest.fixture(autouse=True)
def nothing_left_behind():
    """No thread outlives a test and no descriptor stays open once the
    file systems and streams of the test are gone."""
    threads = set(threading.enumerate())
    gc.collect()
    fds = open_fds()
    yield
    gc.collect()
    assert set(threading.enumerate()) == threads
    assert open_fds() == fds


@pytest.fixture
def tree(store_root):
    """A small store, f.bin and d/x.bin; the fixture snapshots it."""
    (store_root / "f.bin").write_bytes(DATA)
    (store_root / "d").mkdir()
    (store_root / "d" / "x.bin").write_bytes(b"x")
    return lambda: snapshot_tree(store_root)


def inject(call, value, **extra):
    entries = {f"vzo.test.fail.{call}": value, f"vzo.test.fail.{call}.times": "1"}
    entries.update(extra)
    return entries


def check_raised(caught, error, message=None, ending=None):
    assert type(caught.value) is error
    (text,) = caught.value.args
    assert isinstance(text, bytes)
    if message is not None:
        assert text == message
    if ending is not None:
        assert text.endswith(ending)


# ---- metadata calls and opening ---------------------------------------------------------

# call, the operation, what a false answer (code 0) reports, the operation's
# result once the fault has passed.
METADATA = [
    ("getFileStatus", lambda fs: fs.get_file_info("f.bin").size, None, len(DATA)),
    ("listDir", lambda fs: [i.path for i in fs.listdir("d")], None, ["/d/x.bin"]),
    ("exists", lambda fs: fs.exists("f.bin"), False, True),
    ("mkdir", lambda fs: fs.mkdir("new/dir"), b"mkdir failed: new/dir", True),
    ("remove", lambda fs: fs.remove("f.bin"), b"delete failed: f.bin recursive 1", True),
    ("rename", lambda fs: fs.rename("f.bin", "g.bin"),
     b"rename failed, from f.bin to g.bin", True),
    ("setPermission", lambda fs: fs.chmod("f.bin", 0o600), b"setPermission failed: f.bin", True),
    ("setOwner", lambda fs: fs.chown("f.bin", None, GROUP), b"setOwner failed: f.bin", True),
    ("open", lambda fs: fs.open("f.bin").read(), None, DATA),
    ("open", lambda fs: fs.open("new.bin", "wb").closed, None, False),
]
METADATA_IDS = [row[0] + ("-write" if i == len(METADATA) - 1 else "")
                for i, row in enumerate(METADATA)]


@pytest.mark.parametrize("failure", FAILURES, ids=FAILURE_IDS)
@pytest.mark.parametrize("call, operation, on_false, result", METADATA, ids=METADATA_IDS)
def test_a_failing_metadata_call(connect_fs, tree, call, operation, on_false, result, failure):
    value, library_text = failure
    before = tree()
    fs = connect_fs(inject(call, value))
    not_found = failure is NOT_FOUND
    if call == "exists" and not_found:
        assert operation(fs) is False
    else:
        error = FileNotFoundError if not_found and call in (
            "getFileStatus", "listDir", "open") else OSError
        with pytest.raises(OSError) as caught:
            operation(fs)
        if call == "getFileStatus" and not_found:
            check_raised(caught, error, message=b"cant not found f.bin")
        else:
            check_raised(caught, error, ending=library_text)
    assert tree() == before
    assert operation(fs) == result


@pytest.mark.parametrize("call, operation, on_false, result",
                         [row for row in METADATA if row[2] is not None],
                         ids=[row[0] for row in METADATA if row[2] is not None])
def test_a_metadata_call_answering_false(connect_fs, tree, call, operation, on_false, result):
    before = tree()
    fs = connect_fs({f"vzo.test.false.{call}": "1"})
    if on_false is False:
        assert operation(fs) is False
    else:
        with pytest.raises(OSError) as caught:
            operation(fs)
        check_raised(caught, OSError, message=on_false)
    assert tree() == before


# A rename onto an existing path removes it first, without recursion, and a
# failed removal is the rename's result; nothing is removed unless the source
# exists and is another path than the destination, nor is the destination
# removed when it lies inside the source.
@pytest.mark.parametrize("src, dst, faults, message", [
    ("f.bin", "d", {}, b"delete failed: "),
    ("f.bin", "empty", inject("remove", "3009:stuck"), b"delete failed: stuck"),
    ("missing", "f.bin", {}, b"rename failed: "),
    ("d", "d/x.bin", {}, b"rename failed: "),
], ids=["onto-a-full-directory", "removal-fails", "source-missing", "into-itself"])
def test_a_rename_that_cannot_replace_its_destination_changes_nothing(
        connect_fs, tree, store_root, src, dst, faults, message):
    (store_root / "empty").mkdir()
    before = tree()
    fs = connect_fs(faults)
    with pytest.raises(OSError) as caught:
        fs.rename(src, dst)
    assert caught.value.args[0].startswith(message)
    assert tree() == before


def test_a_rename_onto_itself_keeps_the_file(connect_fs, tree):
    before = tree()
    fs = connect_fs()
    for src, dst in [("f.bin", "./f.bin"), ("d", "/d/"), ("d/../f.bin", "f.bin")]:
        assert fs.rename(src, dst) is True
    assert tree() == before


def test_a_rename_replaces_a_file_or_an_empty_directory(connect_fs, tree, store_root):
    (store_root / "empty").mkdir()
    fs = connect_fs()
    assert fs.rename("f.bin", "empty") is True
    assert (store_root / "empty").read_bytes() == DATA
    assert fs.rename("empty", "d/x.bin") is True
    assert (store_root / "d" / "x.bin").read_bytes() == DATA
    assert sorted(os.listdir(store_root)) == ["d"]


@pytest.mark.parametrize("failure", FAILURES, ids=FAILURE_IDS)
def test_a_failing_init(uri, make_config, failure):
    value, library_text = failure
    with pytest.raises(ValueError) as caught:
        _fs.connect(uri, "u", make_config(inject("init", value)))
    check_raised(caught, ValueError, ending=library_text)
    assert caught.value.args[0].startswith(b"init failed ")
    fs = _fs.FileSystem()
    with pytest.raises(ValueError):
        fs._connect(uri, "u", make_config(inject("init", value)))
    with pytest.raises(OSError, match="init failed"):
        fs.exists("/")


def test_init_answering_false_is_a_failed_connection(uri, make_config):
    with pytest.raises(ValueError) as caught:
        _fs.connect(uri, "u", make_config({"vzo.test.false.init": "1"}))
    check_raised(caught, ValueError, ending=b"the library answered false")


# ---- stream calls -----------------------------------------------------------------------

# call, mode, the operation on a stream over f.bin (or a new file), its
# result once the fault has passed.
STREAM = [
    ("read", "rb", lambda s: s.read(10), DATA[:10]),
    ("read", "rb", lambda s: s.read(), DATA),
    ("pread", "rb", lambda s: s.pread(10, 5), DATA[5:15]),
    ("getFileLength", "rb", lambda s: s.size(), len(DATA)),
    ("getFileLength", "rb", lambda s: s.seek(-4, 2), len(DATA) - 4),
    ("tell", "rb", lambda s: s.seek(3, 1), 3),
    ("tell", "wb", lambda s: s.tell(), 0),
    ("seek", "rb", lambda s: s.seek(5), 5),
    ("write", "wb", lambda s: s.write(b"abc"), None),
    ("flush", "wb", lambda s: s.flush(), None),
    ("close", "rb", lambda s: s.close(), None),
    ("close", "wb", lambda s: s.close(), None),
]


@pytest.mark.parametrize("failure", FAILURES, ids=FAILURE_IDS)
@pytest.mark.parametrize("call, mode, operation, result", STREAM,
                         ids=[f"{row[0]}-{row[1]}-{i}" for i, row in enumerate(STREAM)])
def test_a_failing_stream_call(connect_fs, tree, store_root, call, mode, operation, result,
                               failure):
    value, library_text = failure
    fs = connect_fs(inject(call, value))
    stream = fs.open("f.bin" if mode == "rb" else "out.bin", mode)
    with pytest.raises(OSError) as caught:
        operation(stream)
    check_raised(caught, OSError, ending=library_text)
    # The stream is still open and usable: the failed call moved nothing.
    assert stream.closed is False
    assert operation(stream) == result
    stream.close()
    assert stream.closed is True
    if call == "write":
        assert (store_root / "out.bin").read_bytes() == b"abc"
    assert (store_root / "f.bin").read_bytes() == DATA


@pytest.mark.parametrize("call, mode", [("flush", "wb"), ("close", "rb"), ("close", "wb")])
def test_flush_and_close_answering_false_are_no_failure(connect_fs, tree, call, mode):
    fs = connect_fs({f"vzo.test.false.{call}": "1"})
    stream = fs.open("f.bin" if mode == "rb" else "out.bin", mode)
    assert getattr(stream, call)() is None
    stream.close()
    assert stream.closed is True


def test_a_close_failing_at_the_end_of_a_with_block(connect_fs, tree, store_root):
    fs = connect_fs(inject("close", PLAIN[0]))
    with pytest.raises(OSError) as caught:
        with fs.open("out.bin", "wb") as stream:
            stream.write(b"kept")
    check_raised(caught, OSError, ending=PLAIN[1])
    assert stream.closed is False
    stream.close()
    assert (store_root / "out.bin").read_bytes() == b"kept"


# ---- read shaping and null answers ------------------------------------------------------

def test_empty_and_overlong_reads(connect_fs, tree):
    # Fifteen empty answers in a row are waited out; the sixteenth is a failure.
    with connect_fs({"vzo.test.read.zero": "15"}).open("f.bin") as stream:
        assert stream.read(10) == DATA[:10]
    with connect_fs({"vzo.test.read.zero": "16"}).open("f.bin") as stream:
        with pytest.raises(OSError) as caught:
            stream.read(10)
        assert b"EOF" not in caught.value.args[0]
        assert stream.read(10) == DATA[:10]
    # A count above the bytes asked for is a failure, never an overrun.
    with connect_fs({"vzo.test.read.extra": "5"}).open("f.bin") as stream:
        for operation in (lambda: stream.read(10), lambda: stream.pread(10, 0)):
            with pytest.raises(OSError) as caught:
                operation()
            assert b"EOF" not in caught.value.args[0]


def test_null_answers_from_the_library(connect_fs, tree):
    fs = connect_fs({"vzo.test.null.getHandleCtxErrorMsg": "1",
                     "vzo.test.fail.mkdir": "3009:never seen"})
    with pytest.raises(OSError) as caught:
        fs.mkdir("m")
    check_raised(caught, OSError, message=b"mkdir failed: ")
    fs = connect_fs({"vzo.test.null.getListDirFileStatus": "1",
                     "vzo.test.null.getFileStatusPath": "1",
                     "vzo.test.null.getFileStatusUser": "1",
                     "vzo.test.null.getFileStatusGroup": "1"})
    (entry,) = fs.listdir("/")  # entry 0 (/d) is skipped; f.bin has no path
    assert entry.path == "" and entry.size == len(DATA)
    info = fs.get_file_info("f.bin")
    assert (info.path, info.user, info.group, info.size) == ("", "", "", len(DATA))


# ---- transfers that fail part-way -------------------------------------------------------

BS = 1000
AFTER = 3


class Sink(io.RawIOBase):
    """A local destination that keeps what it was given."""

    def __init__(self):
        self.data = bytearray()

    def readable(self):
        return True

    def write(self, chunk):
        self.data += chunk
        return len(chunk)


# Each transfer notes in places["read"] how to read what reached its
# destination.
def download_to_path(fs, places):
    local = places["local"] / "local.bin"
    places["read"] = local.read_bytes
    fs.download("f.bin", str(local), BS)


def download_to_stream(fs, places):
    sink = Sink()
    places["read"] = lambda: bytes(sink.data)
    fs.download("f.bin", sink, BS)


def upload(fs, places):
    places["read"] = (places["store"] / "up.bin").read_bytes
    fs.upload("up.bin", io.BytesIO(DATA), BS)


def copy(fs, places):
    places["read"] = (places["store"] / "copy.bin").read_bytes
    fs.copy_file("f.bin", "copy.bin", BS)


TRANSFERS = [
    (download_to_path, "read"),
    (download_to_stream, "read"),
    (copy, "read"),
    (copy, "write"),
    (upload, "write"),
]


@pytest.fixture
def places(store_root, tmp_path):
    return {"store": store_root, "local": tmp_path}


@pytest.mark.parametrize("failure", [PLAIN, EOF, EOF_LIKE_END, BAD_UTF8],
                         ids=FAILURE_IDS[:4])
@pytest.mark.parametrize("transfer, call", TRANSFERS,
                         ids=[f"{t.__name__}-{c}" for t, c in TRANSFERS])
def test_a_transfer_failing_part_way_raises_and_keeps_a_prefix(
        connect_fs, tree, store_root, places, transfer, call, failure):
    value, library_text = failure
    fs = connect_fs({f"vzo.test.fail.{call}": value, f"vzo.test.fail.{call}.after": str(AFTER)})
    with pytest.raises(OSError) as caught:
        transfer(fs, places)
    check_raised(caught, OSError, ending=library_text)
    assert places["read"]() == DATA[:AFTER * BS]
    assert (store_root / "f.bin").read_bytes() == DATA


@pytest.mark.parametrize("transfer", [upload, copy])
def test_a_transfer_whose_destination_fails_to_close_raises(connect_fs, tree, places, transfer):
    # copy_file closes the destination first.
    fs = connect_fs(inject("close", PLAIN[0]))
    with pytest.raises(OSError) as caught:
        transfer(fs, places)
    check_raised(caught, OSError, ending=PLAIN[1])
    assert places["read"]() == DATA


@pytest.mark.parametrize("size", [100, len(DATA)])
def test_a_download_to_a_full_local_disk_raises(connect_fs, tree, size, store_root):
    (store_root / "f.bin").write_bytes(DATA[:size])
    with pytest.raises(OSError) as caught:
        connect_fs().download("f.bin", "/dev/full", BS)
    assert caught.value.errno == 28  # ENOSPC, from a write or from the close


def test_a_copy_whose_destination_cannot_be_opened(connect_fs, tree, store_root, places):
    # The second open (the destination's) fails; the source is closed again.
    fs = connect_fs({"vzo.test.fail.open": PLAIN[0], "vzo.test.fail.open.after": "1"})
    with pytest.raises(OSError) as caught:
        copy(fs, places)
    check_raised(caught, OSError, ending=PLAIN[1])
    assert not (store_root / "copy.bin").exists()
