"""Transfers: FileStream.download/upload and FileSystem.download/upload/copy_file."""

import io
import os
import signal
import sys
import threading
import time

import pytest

from vedized import _fs
from conftest import os_thread_ids, threads_left

DATA = os.urandom(3 * 1024 * 1024 + 17)


pytestmark = pytest.mark.usefixtures("no_thread_outlives_a_transfer")


@pytest.fixture
def remote(store_root):
    """Writes a remote file directly into the store's root."""

    def write(path, data=DATA):
        local = store_root / path
        local.parent.mkdir(parents=True, exist_ok=True)
        local.write_bytes(data)
        return path

    return write


class Recorder:
    """A local destination (it has read) or source that records every call."""

    def __init__(self, source=b"", fail_on_write=None):
        self.writes = []
        self.reads = []
        self.source = io.BytesIO(source)
        self.fail_on_write = fail_on_write
        self.closed = False

    def read(self, size=-1):
        self.reads.append(size)
        return self.source.read(size if isinstance(size, int) and size > 0 else 4096)

    def write(self, chunk):
        if self.fail_on_write is not None and len(self.writes) == self.fail_on_write:
            raise ValueError("destination full")
        self.writes.append(bytes(chunk))

    def sizes(self):
        return [len(chunk) for chunk in self.writes]

    def data(self):
        return b"".join(self.writes)


# ---- round trips -------------------------------------------------------------------------

@pytest.mark.parametrize("buffer_size", [None, 4096, 1000003])
def test_round_trips(fs, store_root, tmp_path, buffer_size):
    local = tmp_path / "local.bin"
    local.write_bytes(DATA)
    with open(local, "rb") as source:
        assert fs.upload("up/file.bin", source, buffer_size) is None
    fs.upload("up/memory.bin", io.BytesIO(DATA), buffer_size=buffer_size)
    assert (store_root / "up" / "file.bin").read_bytes() == DATA
    assert (store_root / "up" / "memory.bin").read_bytes() == DATA

    target = io.BytesIO()
    assert fs.download("up/file.bin", target, buffer_size) is None
    assert target.getvalue() == DATA and not target.closed
    fs.download("up/file.bin", str(tmp_path / "down.bin"), buffer_size=buffer_size)
    assert (tmp_path / "down.bin").read_bytes() == DATA

    assert fs.copy_file("up/file.bin", "copy/file.bin", buffer_size) is None
    assert (store_root / "copy" / "file.bin").read_bytes() == DATA


def test_stream_transfers_leave_the_streams_open(fs, remote, store_root):
    remote("a.bin")
    with fs.open("a.bin") as rh, fs.open("b.bin", "wb") as wh:
        rh.download(wh, 65536)
        assert not rh.closed and not wh.closed
        wh.upload(io.BytesIO(b"tail"))
    assert (store_root / "b.bin").read_bytes() == DATA + b"tail"


def test_reads_are_sized_by_the_buffer_and_end_with_an_empty_chunk(fs, remote):
    remote("exact.bin", b"x" * 3 * 4096)
    remote("empty.bin", b"")
    exact, empty = Recorder(), Recorder()
    fs.download("exact.bin", exact, 4096)
    fs.download("empty.bin", empty, 4096)
    assert exact.sizes() == [4096, 4096, 4096, 0]
    assert empty.writes == [b""]


def test_download_starts_at_the_current_position(fs, remote):
    remote("f.bin", DATA[:100])
    with fs.open("f.bin") as stream:
        stream.read(10)
        first, second = Recorder(), Recorder()
        stream.download(first)
        stream.download(second)
    assert first.data() == DATA[10:100] and second.writes == [b""]


def test_a_path_destination_is_created_and_closed(fs, remote, tmp_path):
    remote("empty.bin", b"")
    fs.download("empty.bin", str(tmp_path / "out.bin"))
    assert (tmp_path / "out.bin").read_bytes() == b""


def test_an_object_without_read_is_taken_as_a_path(fs, remote):
    remote("f.bin")

    class WriteOnly:
        def write(self, chunk):
            pass

    class Raising:
        def __getattr__(self, name):
            raise RuntimeError(name)

    for destination in (WriteOnly(), Raising()):
        with pytest.raises(TypeError):
            fs.download("f.bin", destination)


@pytest.mark.parametrize("value", ["out.bin", b"out.bin", 10 ** 6], ids=["str", "bytes", "int"])
def test_a_subclass_of_a_path_type_with_read_is_a_stream(fs, remote, tmp_path, monkeypatch,
                                                         value):
    # Plain text, bytes and ints are paths without a lookup; a subclass
    # carrying a read attribute is a destination stream like any other.
    remote("f.bin", DATA[:100])
    here = tmp_path / "here"
    here.mkdir()
    monkeypatch.chdir(here)

    class Destination(type(value)):
        read = None

        def write(self, chunk):
            self.chunks.append(chunk)

    target = Destination(value)
    target.chunks = []
    fs.download("f.bin", target)
    assert target.chunks == [DATA[:100]]
    assert list(here.iterdir()) == []


def test_a_number_is_a_file_descriptor_closed_at_the_end(fs, remote, tmp_path):
    remote("f.bin", DATA[:100000])
    for download in (lambda fd: fs.download("f.bin", fd, 4096),
                     lambda fd: fs.open("f.bin").download(fd)):
        fd = os.open(tmp_path / "out.bin", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        download(fd)
        with pytest.raises(OSError) as caught:
            os.fstat(fd)
        assert caught.value.errno == 9  # EBADF: the transfer closed it
        assert (tmp_path / "out.bin").read_bytes() == DATA[:100000]


def test_upload_hands_the_buffer_size_to_the_source(fs, store_root):
    source = Recorder(b"abcdef")
    fs.upload("f.bin", source, buffer_size=4)
    assert source.reads == [4, 4, 4]
    assert (store_root / "f.bin").read_bytes() == b"abcdef"
    nothing = Recorder()
    fs.upload("empty.bin", nothing)
    assert nothing.reads == [65536] and (store_root / "empty.bin").read_bytes() == b""


def test_transfers_read_the_module_default_while_opening_records_a_fixed_size(
        fs, remote, store_root, monkeypatch):
    # Each transfer without a size looks DEFAULT_BUFFER_SIZE up when it runs;
    # the size a stream records when opened without one is 65536 whatever
    # the module attribute says.
    remote("f.bin", DATA[:10])
    monkeypatch.setattr(_fs, "DEFAULT_BUFFER_SIZE", 4)
    with fs.open("f.bin") as stream:
        assert stream.buffer_size == 65536
    target, source = Recorder(), Recorder(b"abcdef")
    fs.download("f.bin", target)
    fs.upload("g.bin", source)
    assert target.sizes() == [4, 4, 2] and target.data() == DATA[:10]
    assert source.reads == [4, 4, 4] and (store_root / "g.bin").read_bytes() == b"abcdef"


def test_the_wrong_kind_of_stream(fs, remote):
    remote("f.bin")
    reader = fs.open("f.bin")
    writer = fs.open("g.bin", "wb")
    with pytest.raises(OSError, match="^only valid on readable files$"):
        writer.download(Recorder())
    with pytest.raises(OSError, match="^only valid on writable files$"):
        reader.upload(Recorder(b"x"))
    reader.close()
    with pytest.raises(ValueError, match="^I/O operation on closed file$"):
        reader.download(Recorder())


class Refilling:
    """A source that hands out one buffer, refilled at every read."""

    def __init__(self, data, view):
        self.data = io.BytesIO(data)
        self.buffer = bytearray(4096)
        self.view = view

    def read(self, size):
        if self.view:
            return memoryview(self.buffer)[:self.data.readinto(self.buffer)]
        self.buffer[:] = self.data.read(size)
        return self.buffer


@pytest.mark.parametrize("view", [False, True], ids=["bytearray", "memoryview"])
def test_a_source_reusing_its_buffer_is_uploaded_intact(connect_fs, store_root, view):
    # Slow remote writes let the queue fill while the source refills.
    fs = connect_fs({"vzo.test.delay.write": "2"})
    fs.upload("a.bin", Refilling(DATA[:100000], view), 4096)
    with fs.open("b.bin", "wb") as stream:
        stream.upload(Refilling(DATA[:100000], view), 4096)
    assert (store_root / "a.bin").read_bytes() == DATA[:100000]
    assert (store_root / "b.bin").read_bytes() == DATA[:100000]


def text_source(fs, uri, local):
    local.write_text("text")
    return open(local, "r")


class Failing(io.RawIOBase):
    def read(self, size):
        raise KeyError("source gone")


class Recording(_fs.FileSystem):
    """Records the files it opens for writing."""

    def __init__(self):
        self.written = []

    def open(self, path, mode="rb", buffer_size=None):
        if mode == "wb":
            self.written.append(path)
        return _fs.FileSystem.open(self, path, mode, buffer_size)


# source, given the file system, its URI and a local path; the error expected.
BAD_SOURCES = [
    ("text mode", text_source, TypeError),
    ("failing read", lambda fs, uri, local: Failing(), KeyError),
    ("str chunk", lambda fs, uri, local: io.StringIO("text"), TypeError),
]
SOURCES_OF_ITSELF = [
    ("the same path", lambda fs, uri, local: fs.open("d/f.bin")),
    ("another name", lambda fs, uri, local: fs.open("/d//./f.bin")),
    ("another connection", lambda fs, uri, local: _fs.connect(uri, "u", None).open("d/f.bin")),
]
REFUSALS = ([(make, error, ["d/f.bin", "d/new.bin"]) for _, make, error in BAD_SOURCES]
            + [(make, OSError, ["d/f.bin"]) for _, make in SOURCES_OF_ITSELF])


@pytest.mark.parametrize("make_source, error, paths", REFUSALS,
                         ids=[row[0] for row in BAD_SOURCES + SOURCES_OF_ITSELF])
def test_an_upload_refused_before_the_destination_is_opened(uri, store_root, remote, tmp_path,
                                                            make_source, error, paths):
    remote("d/f.bin")
    fs = Recording()
    fs._connect(uri, "u", None)
    for path in paths:
        source = make_source(fs, uri, tmp_path / "local.txt")
        with pytest.raises(error) as caught:
            fs.upload(path, source)
        source.close()
        assert type(caught.value) is error
    assert fs.written == []
    assert (store_root / "d" / "f.bin").read_bytes() == DATA
    assert not (store_root / "d" / "new.bin").exists()


def test_an_upload_from_a_stream_of_another_file(fs, remote, store_root):
    remote("f.bin")
    with fs.open("f.bin") as source:
        fs.upload("g.bin", source, 100000)
    assert (store_root / "g.bin").read_bytes() == DATA


class Handing(_fs.FileSystem):
    """Records what the stream opened for writing receives as its source."""

    def __init__(self):
        self.sources = []

    def open(self, path, mode="rb", buffer_size=None):
        stream = _fs.FileSystem.open(self, path, mode, buffer_size)
        return _Handed(stream, self.sources) if mode == "wb" else stream


class _Handed:
    def __init__(self, stream, sources):
        self.stream = stream
        self.sources = sources

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stream.close()

    def upload(self, source, buffer_size=None):
        self.sources.append(source)
        self.stream.upload(source, buffer_size=buffer_size)


SEEKABLE_SOURCES = [
    ("BytesIO", lambda fs, local: io.BytesIO(DATA)),
    ("local file", lambda fs, local: open(local, "rb")),
    ("FileStream", lambda fs, local: fs.open("src.bin")),
]


@pytest.mark.parametrize("make_source", [row[1] for row in SEEKABLE_SOURCES],
                         ids=[row[0] for row in SEEKABLE_SOURCES])
def test_a_seekable_source_is_put_back_and_handed_on_itself(uri, store_root, remote, tmp_path,
                                                            make_source):
    remote("src.bin")
    local = tmp_path / "local.bin"
    local.write_bytes(DATA)
    fs = Handing()
    fs._connect(uri, "u", None)
    with make_source(fs, local) as source:
        source.read(1000)
        fs.upload("up.bin", source, 4096)
        assert fs.sources == [source]
        assert (store_root / "up.bin").read_bytes() == DATA[1000:]
        # When the destination cannot be opened, the source stays where it was.
        source.seek(5000)
        with pytest.raises(OSError):
            fs.upload("src.bin/below", source, 4096)
        assert source.tell() == 5000
    # A text chunk is refused once the source has been put back.
    text = io.StringIO("text")
    with pytest.raises(TypeError):
        fs.upload("up.bin", text)
    assert text.tell() == 0 and (store_root / "up.bin").read_bytes() == DATA[1000:]


# Each call meets a destination whose lookup fails, and raises what the call
# raises where no destination is looked up first.
LOOKUP_FAILURES = [
    ("copy from a missing file to below a file",
     lambda fs: fs.copy_file("missing.bin", "f.bin/x"), FileNotFoundError, b"open file reader"),
    ("copy from a missing file to above the root",
     lambda fs: fs.copy_file("missing.bin", "../x"), FileNotFoundError, b"open file reader"),
    ("copy to below a file",
     lambda fs: fs.copy_file("f.bin", "f.bin/x"), OSError, b"open file writer failed: "),
    ("upload from a stream to below a file",
     lambda fs: fs.upload("f.bin/x", fs.open("f.bin")), OSError, b"open file writer failed: "),
]


@pytest.mark.parametrize("call, error, prefix", [row[1:] for row in LOOKUP_FAILURES],
                         ids=[row[0] for row in LOOKUP_FAILURES])
def test_a_failed_destination_lookup_leaves_the_failure_to_the_transfer(fs, remote, call,
                                                                         error, prefix):
    remote("f.bin")
    with pytest.raises(OSError) as caught:
        call(fs)
    assert type(caught.value) is error
    assert caught.value.args[0].startswith(prefix)


@pytest.mark.parametrize("call, own_opens", [
    (lambda fs: fs.copy_file("f.bin", "f.bin"), []),
    (lambda fs: fs.upload("f.bin", fs.open("f.bin")), [("f.bin", "rb", None)]),  # the source
], ids=["copy_file", "upload"])
@pytest.mark.parametrize("fault", [b"3003:denied", b"3009:Input/output error"])
@pytest.mark.parametrize("good_lookups", [0, 1], ids=["destination", "source"])
def test_a_lookup_the_store_cannot_answer_refuses_before_anything_is_opened(
        uri, make_config, remote, store_root, call, own_opens, fault, good_lookups):
    # A store that cannot say whether two paths are one file may well let
    # the destination be opened, which would empty the file being read.
    remote("f.bin")
    fs = Opening()
    fs._connect(uri, "u", make_config({"vzo.test.fail.getFileStatus": fault,
                                       "vzo.test.fail.getFileStatus.after": str(good_lookups)}))
    with pytest.raises(OSError) as caught:
        call(fs)
    assert type(caught.value) is OSError
    assert caught.value.args == (b"get status failed: " + fault.split(b":", 1)[1],)
    assert fs.opened == own_opens
    assert (store_root / "f.bin").read_bytes() == DATA


# ---- buffer sizes ------------------------------------------------------------------------

@pytest.mark.parametrize("buffer_size, error, text", [
    (-1, OverflowError, "can't convert negative value to size_t"),
    (0.5, ValueError, None),
    ("4096", TypeError, "an integer is required"),
    (2**31, OverflowError, "value too large to convert to int32_t"),
])
def test_a_bad_buffer_size_touches_no_local_file(fs, remote, tmp_path, buffer_size, error, text):
    remote("f.bin")
    existing = tmp_path / "existing.bin"
    existing.write_bytes(b"keep me")
    for destination in (str(existing), str(tmp_path / "new.bin")):
        with pytest.raises(error) as caught:
            fs.download("f.bin", destination, buffer_size)
        if text is not None:
            assert str(caught.value) == text
    assert existing.read_bytes() == b"keep me"
    assert not (tmp_path / "new.bin").exists()


@pytest.mark.parametrize("buffer_size, error", [
    (-1, OverflowError), (0.5, ValueError), ("4096", TypeError), (2**31, OverflowError)])
def test_copy_file_opens_the_source_before_checking_the_size(fs, remote, store_root,
                                                             buffer_size, error):
    with pytest.raises(FileNotFoundError):
        fs.copy_file("missing.bin", "g.bin", buffer_size)
    remote("f.bin")
    remote("g.bin", b"keep me")
    with pytest.raises(error):
        fs.copy_file("f.bin", "g.bin", buffer_size)
    assert (store_root / "g.bin").read_bytes() == b"keep me"
    assert not (store_root / "missing.bin").exists()


def test_configured_sizes(connect_fs, remote, capsys, make_config, uri):
    remote("f.bin", DATA[:20000])
    config = make_config({"fs.ovk.read.buffer.size": "5000", "fs.ovk.write.buffer.size": "3"})
    fs = _fs.connect(uri, "u", config)
    target = Recorder()
    fs.download("f.bin", target)
    assert capsys.readouterr().out == "download_buffer_size 5000\n"
    assert target.sizes() == [5000] * 4 + [0]
    source = Recorder(b"abcdefg")
    fs.upload("g.bin", source)
    assert source.reads[0] == 3 and capsys.readouterr().out == ""
    # A change to the Config reaches the next transfer.
    config.setInt64("fs.ovk.read.buffer.size", 0x1000)
    target = Recorder()
    fs.download("f.bin", target)
    assert target.sizes()[0] == 4096
    assert capsys.readouterr().out == "download_buffer_size 4096\n"
    # An explicit size, even 0, is not looked up.
    target = Recorder()
    fs.download("f.bin", target, 0)
    assert target.sizes()[0] == 20000 and capsys.readouterr().out == ""


@pytest.mark.parametrize("stored, printed, chunk", [
    ("0", 0, 20000), ("0x10", 16, 16), ("lots", 1048576, 20000)])
def test_configured_size_values(connect_fs, remote, capsys, stored, printed, chunk):
    remote("f.bin", DATA[:20000])
    fs = connect_fs({"fs.ovk.read.buffer.size": stored})
    target = Recorder()
    fs.download("f.bin", target)
    assert target.sizes()[0] == chunk
    assert capsys.readouterr().out == f"download_buffer_size {printed}\n"


def test_the_size_line_comes_before_opening(connect_fs, capsys):
    fs = connect_fs({"fs.ovk.read.buffer.size": "100"})
    with pytest.raises(FileNotFoundError):
        fs.download("missing.bin", Recorder())
    assert capsys.readouterr().out == "download_buffer_size 100\n"


def test_a_negative_configured_size(connect_fs, remote, tmp_path):
    remote("f.bin")
    fs = connect_fs({"fs.ovk.read.buffer.size": "-5", "fs.ovk.write.buffer.size": "-5"})
    with pytest.raises(OverflowError, match="^can't convert negative value to size_t$"):
        fs.download("f.bin", str(tmp_path / "out.bin"))
    assert not (tmp_path / "out.bin").exists()
    with pytest.raises(OverflowError):
        fs.copy_file("f.bin", "g.bin")
    source = Recorder(b"abc")
    fs.upload("h.bin", source)
    assert source.reads[0] == -5


def test_without_a_configuration_the_default_size_is_used(uri, remote, capsys):
    remote("f.bin", DATA[:70000])
    fs = _fs.FileSystem()
    fs._connect(uri, "u", None)
    target = Recorder()
    fs.download("f.bin", target)
    assert target.sizes() == [65536, 70000 - 65536] and capsys.readouterr().out == ""


class Opening(_fs.FileSystem):
    """Hands out a recorder for every file opened for writing."""

    def __init__(self):
        self.opened = []
        self.sink = Recorder()

    def open(self, path, mode="rb", buffer_size=None):
        self.opened.append((path, mode, buffer_size))
        if mode == "wb":
            return _Managed(self.sink)
        return _fs.FileSystem.open(self, path, mode, buffer_size)


class _Managed:
    def __init__(self, target):
        self.target = target

    def __enter__(self):
        return self.target

    def __exit__(self, *exc):
        self.target.closed = True


def test_the_three_transfers_open_through_an_override(uri, remote, make_config):
    remote("f.bin", DATA[:10000])
    fs = Opening()
    fs._connect(uri, "u", make_config({"fs.ovk.read.buffer.size": "3000",
                                       "fs.ovk.write.buffer.size": "7"}))
    fs.copy_file("f.bin", "g.bin")
    assert fs.opened == [("f.bin", "rb", None), ("g.bin", "wb", None)]
    assert fs.sink.sizes() == [3000, 3000, 3000, 1000] and fs.sink.closed
    fs.download("f.bin", Recorder())
    assert fs.opened[-1] == ("f.bin", "rb", None)
    with pytest.raises(AttributeError):  # the recorder has no upload
        fs.upload("h.bin", Recorder(b"x"))
    assert fs.opened[-1] == ("h.bin", "wb", None)


# ---- failures ----------------------------------------------------------------------------

def test_a_failing_read_raises_after_the_earlier_chunks_are_written(connect_fs, remote):
    remote("f.bin", DATA[:10000])
    fs = connect_fs({"vzo.test.fail.read": "3009:lost the disk",
                     "vzo.test.fail.read.after": "3"})
    target = Recorder()
    with pytest.raises(OSError) as caught:
        fs.download("f.bin", target, 1000)
    (message,) = caught.value.args
    assert type(caught.value) is OSError and message.endswith(b"lost the disk")
    assert target.data() == DATA[:3000]


@pytest.mark.parametrize("message", [b"3009:EOF mid-file", b"3005:EOF mid-file"])
def test_a_path_or_message_with_eof_never_ends_a_transfer_early(connect_fs, remote, message):
    remote("EOF/EOF.bin", DATA[:10000])
    target = Recorder()
    connect_fs().download("EOF/EOF.bin", target, 1000)
    assert target.data() == DATA[:10000]
    fs = connect_fs({"vzo.test.fail.read": message, "vzo.test.fail.read.after": "2"})
    target = Recorder()
    with pytest.raises(OSError):
        fs.download("EOF/EOF.bin", target, 1000)
    assert target.data() == DATA[:2000]


def test_a_failing_destination_is_raised_in_the_caller(fs, remote, tmp_path):
    remote("f.bin")
    target = Recorder(fail_on_write=2)
    with pytest.raises(ValueError, match="^destination full$"):
        fs.download("f.bin", target, 4096)
    assert target.sizes() == [4096, 4096]


def test_a_failing_remote_write_is_raised_by_upload(connect_fs):
    fs = connect_fs({"vzo.test.fail.write": "3009:quota exceeded",
                     "vzo.test.fail.write.after": "1"})
    with pytest.raises(OSError) as caught:
        fs.upload("f.bin", io.BytesIO(DATA), 4096)
    assert caught.value.args == (b"write file failed: quota exceeded",)


def test_a_failing_source_stops_the_upload(fs):
    class Broken(Recorder):
        def read(self, size=-1):
            if self.reads:
                raise KeyError("source gone")
            return super().read(size)

    with pytest.raises(KeyError):
        fs.upload("f.bin", Broken(b"abc"))


# ---- interrupts ----------------------------------------------------------------------

class Interrupting(Recorder):
    """A destination whose first write interrupts the main thread, the
    transfer's producer, again and again (each interrupt once the last one
    was handled), until one has found it waiting for the writer thread. By
    then the producer has failed and nothing more may be written."""

    def __init__(self, waiting_frame):
        super().__init__()
        self.waiting_frame = waiting_frame
        self.handled = []
        self.armed = True

    def handler(self, signum, frame):
        self.handled.append(frame)
        if self.armed:
            raise KeyboardInterrupt

    def write(self, chunk):
        if not self.writes:
            main = threading.main_thread().ident
            # The producer waits for the thread inside the module's own code,
            # so the frame interrupted there is the test's.
            while self.armed and len(self.handled) < 5 and not (
                    len(self.handled) >= 2 and self.handled[-1] is self.waiting_frame):
                signal.pthread_kill(main, signal.SIGINT)
                count = len(self.handled) + 1
                wait_for(lambda: len(self.handled) == count)
        super().write(chunk)


def wait_for(condition):
    """Polls condition for at most ten seconds."""
    deadline = time.monotonic() + 10
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.001)


class InterruptingCopy(Opening):
    def __init__(self, sink):
        self.opened = []
        self.sink = sink


@pytest.mark.parametrize("transfer", ["download", "copy_file"])
def test_an_interrupted_download_stops_its_writer_before_raising(uri, remote, transfer):
    # More chunks than the queue holds: the producer waits for room when the
    # first interrupt comes.
    remote("f.bin", DATA[:60 * 1000])
    destination = Interrupting(sys._getframe())
    fs = InterruptingCopy(destination)
    fs._connect(uri, "u", None)
    before = os_thread_ids()
    previous = signal.signal(signal.SIGINT, destination.handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            if transfer == "download":
                fs.download("f.bin", destination, 1000)
            else:
                fs.copy_file("f.bin", "g.bin", 1000)
        destination.armed = False
        assert not threads_left(before)  # the writer thread was joined
    finally:
        destination.armed = False
        signal.signal(signal.SIGINT, previous)
    assert len(destination.handled) >= 2 and destination.handled[-1] is sys._getframe()
    assert destination.writes == [DATA[:1000]]


class InterruptedSource(Recorder):
    def read(self, size=-1):
        if len(self.reads) == 20:
            self.interrupt()
        return super().read(size)


@pytest.mark.usefixtures("sigint_handled")
@pytest.mark.parametrize("interrupt", [
    lambda: (_ for _ in ()).throw(KeyboardInterrupt()),
    __import__("_thread").interrupt_main,
], ids=["raised", "interrupt_main"])
def test_an_interrupted_upload_stops_its_writer_before_raising(connect_fs, store_root,
                                                               interrupt):
    fs = connect_fs({"vzo.test.delay.write": "5"})
    source = InterruptedSource(DATA[:60 * 1000])
    source.interrupt = interrupt
    before = os_thread_ids()
    with pytest.raises(KeyboardInterrupt):
        fs.upload("up.bin", source, 1000)
    assert not threads_left(before)
    written = (store_root / "up.bin").read_bytes()
    assert written == DATA[:len(written)] and len(written) <= 20 * 1000


@pytest.mark.parametrize("src, dest", [
    ("f.bin", "f.bin"), ("f.bin", "/f.bin"), ("d/f.bin", b"d//./f.bin"), (b"d/f.bin", "/d/f.bin/"),
    ("f.bin", "d/../f.bin"), ("d/f.bin", "d/e/../f.bin")])
def test_copying_a_file_onto_itself_is_refused(fs, remote, store_root, src, dest):
    remote("f.bin")
    remote("d/f.bin")
    with pytest.raises(OSError) as caught:
        fs.copy_file(src, dest)
    assert type(caught.value) is OSError
    assert (store_root / "f.bin").read_bytes() == DATA
    assert (store_root / "d" / "f.bin").read_bytes() == DATA


def test_copying_between_different_paths(fs, remote, store_root):
    remote("d/f.bin")
    fs.copy_file("d/f.bin", "d/../f.bin")
    fs.copy_file("/d/f.bin", "d/f.bin.copy")
    assert (store_root / "f.bin").read_bytes() == DATA
    assert (store_root / "d" / "f.bin.copy").read_bytes() == DATA
