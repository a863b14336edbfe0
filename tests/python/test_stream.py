"""FileStream: opening, reading, positioning, writing and closing."""

import gc
import io
import sys
import threading
import time

import pytest

from vedized import _fs
from conftest import run_python

DATA = bytes(range(256)) * 4  # 1024 bytes
MODE_TEXT = "Mode must be 'rb' (read), 'wb' (write, new file), or 'ab' (append)"


@pytest.fixture
def data_file(store_root):
    (store_root / "data.bin").write_bytes(DATA)
    return "data.bin"


@pytest.fixture
def reader(fs, data_file):
    with fs.open(data_file) as stream:
        yield stream


# ---- opening --------------------------------------------------------------------

def test_open_for_reading(reader):
    assert (reader.mode, reader.seekable, reader.closed, reader.buffer_size) == (
        "rb", True, False, 65536)
    assert reader.readable() is True and reader.writable() is False
    assert isinstance(reader, io.BufferedIOBase)
    assert repr(reader) == ("<vedized.FileStream closed=False seekable=True "
                            "is_writable=False is_readable=True>")
    assert str(reader) == repr(reader)
    with pytest.raises(TypeError):
        reader.seekable()


def test_open_for_writing_creates_or_truncates(fs, store_root, data_file):
    with fs.open(data_file, "wb") as stream:
        assert (stream.mode, stream.seekable, stream.writable()) == ("wb", False, True)
        stream.write(b"new")
    assert (store_root / data_file).read_bytes() == b"new"


def test_append_mode_never_truncates(fs, store_root, data_file):
    with pytest.raises(OSError) as caught:
        fs.open(data_file, "ab")
    assert type(caught.value) is OSError
    assert (store_root / data_file).read_bytes() == DATA
    with fs.open("fresh.bin", "ab") as stream:
        assert stream.mode == "wb" and stream.seekable is False
        stream.write(b"appended")
    assert (store_root / "fresh.bin").read_bytes() == b"appended"


@pytest.mark.parametrize("path, message", [
    ("f.bin/x", b"get status failed: getFileStatus /f.bin/x: Not a directory"),
    ("../x", b"get status failed: getFileStatus ../x: the path climbs above the store root"),
])
def test_append_raises_a_lookup_that_fails_otherwise_than_not_found(fs, store_root, path,
                                                                    message):
    # Only "not found" lets "ab" go on to open the path; any other answer of
    # the lookup is raised as it came, before anything is opened.
    (store_root / "f.bin").write_bytes(b"x")
    with pytest.raises(OSError) as caught:
        fs.open(path, "ab")
    assert (type(caught.value), caught.value.args) == (OSError, (message,))


def test_append_on_an_unconnected_file_system_fails_as_write():
    fs = _fs.FileSystem()
    failures = []
    for mode in ("wb", "ab"):
        with pytest.raises(OSError) as caught:
            fs.open("f.bin", mode)
        failures.append((type(caught.value), caught.value.args))
    assert failures == [(OSError, (b"init failed ",))] * 2


@pytest.mark.parametrize("mode", ["r", "w", "rb+", b"rb", None])
def test_bad_modes_are_refused_first(fs, mode):
    with pytest.raises(Exception) as caught:
        fs.open(1, mode)  # the path is wrong too: the mode is reported
    assert type(caught.value) is Exception and caught.value.args == (MODE_TEXT,)


class CaselessMode(str):
    """A mode whose equality, and only its equality, ignores case."""

    def __eq__(self, other):
        return isinstance(other, str) and self.lower() == other.lower()

    __hash__ = str.__hash__


def test_modes_are_recognised_by_their_equality(fs, store_root, data_file):
    with fs.open(data_file, CaselessMode("RB")) as stream:
        assert stream.mode == "rb" and stream.read(3) == DATA[:3]
    with fs.open("new.bin", CaselessMode("WB")) as stream:
        assert stream.mode == "wb"
        stream.write(b"w")
    assert (store_root / "new.bin").read_bytes() == b"w"


@pytest.mark.parametrize("buffer_size, expected", [
    (None, 65536), (0, 65536), (False, 65536), (4096, 4096), (-1, -1), (1.9, 1),
])
def test_buffer_size(fs, data_file, buffer_size, expected):
    assert fs.open(data_file, buffer_size=buffer_size).buffer_size == expected


@pytest.mark.parametrize("buffer_size, error, text", [
    (2**31, OverflowError, "value too large to convert to int32_t"),
    ("4096", TypeError, "an integer is required"),
])
def test_bad_buffer_sizes(fs, data_file, buffer_size, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        fs.open(data_file, "rb", buffer_size)


def test_opening_a_missing_file(fs):
    with pytest.raises(FileNotFoundError) as caught:
        fs.open("missing.bin")
    (message,) = caught.value.args
    assert message.startswith(b"open file reader failed: ")


def test_a_stream_keeps_its_file_system_alive(uri, store_root, data_file):
    import weakref

    class Referable(_fs.FileSystem):
        pass

    held = Referable()
    held._connect(uri, "u", None)
    stream = held.open(data_file)
    ref = weakref.ref(held)
    del held
    gc.collect()
    assert ref() is not None
    del stream
    gc.collect()
    assert ref() is None
    assert _fs.connect(uri, "u", _fs.Config()).open(data_file).read() == DATA
    fs = _fs.connect(uri, "u", _fs.Config())
    stream = fs.open(data_file)
    writer = fs.open("out.bin", "wb")
    del fs
    gc.collect()
    assert stream.read(4) == DATA[:4]
    writer.write(b"still")
    writer.close()
    assert (store_root / "out.bin").read_bytes() == b"still"


def test_a_cycle_through_a_stream_is_collected_in_order(uri, store_root, data_file):
    import weakref

    class Holding(_fs.FileSystem):
        pass

    fs = Holding()
    fs._connect(uri, "u", None)
    fs.stream = fs.open(data_file)  # fs -> its dict -> stream -> fs
    fs.writer = fs.open("out.bin", "wb")
    fs.writer.write(b"kept")
    ref = weakref.ref(fs.stream)
    del fs
    gc.collect()
    assert ref() is None
    assert (store_root / "out.bin").read_bytes() == b"kept"


# ---- the stream object ------------------------------------------------------------

def test_a_stream_without_handles():
    stream = _fs.FileStream("ignored", key=1)
    assert (stream.closed, stream.seekable, stream.buffer_size) == (True, False, 0)
    with pytest.raises(ValueError, match="^File object is malformed, has no mode$"):
        stream.mode
    with pytest.raises(ValueError, match="^I/O operation on closed file$"):
        stream.readable()
    assert stream.close() is None
    assert " closed=True " in repr(stream)


@pytest.mark.parametrize("mode", ["rb", "wb"])
def test_closing(fs, data_file, mode):
    stream = fs.open(data_file if mode == "rb" else "new.bin", mode)
    assert stream.close() is None
    assert stream.closed is True and stream.mode == mode
    with pytest.raises(ValueError, match="^I/O operation on closed file$"):
        stream.readable()
    assert stream.close() is None


def test_with_block_closes_and_lets_errors_through(fs, data_file):
    with pytest.raises(KeyError):
        with fs.open(data_file) as stream:
            assert stream.closed is False
            raise KeyError("inside")
    assert stream.closed is True
    with pytest.raises(TypeError, match=r"^__exit__\(\) takes exactly 3 positional"):
        stream.__exit__(None)


@pytest.mark.parametrize("operation", [
    lambda s: s.read(), lambda s: s.readall(), lambda s: s.pread(1, 0), lambda s: s.size(),
    lambda s: s.tell(), lambda s: s.seek(0), lambda s: iter(s), lambda s: s.write(b"x"),
    lambda s: s.writelines([]), lambda s: s.flush(), lambda s: s.readable(),
    lambda s: s.writable(),
])
def test_closed_streams_refuse_every_guarded_operation(fs, data_file, operation):
    stream = fs.open(data_file)
    stream.close()
    with pytest.raises(ValueError, match="^I/O operation on closed file$"):
        operation(stream)


@pytest.mark.parametrize("method, args", [
    ("readline", ()), ("readlines", ()), ("truncate", ()), ("readline", (5,)), ("readlines", (1,)),
])
def test_line_methods_are_unsupported_everywhere(fs, data_file, method, args):
    stream = fs.open(data_file)
    for _ in range(2):
        with pytest.raises(io.UnsupportedOperation):
            getattr(stream, method)(*args)
        stream.close()


def test_iteration(fs, data_file):
    stream = fs.open(data_file)
    assert iter(stream) is stream
    with pytest.raises(io.UnsupportedOperation):
        for _ in stream:
            pass

    class Lines(_fs.FileStream):
        """Supplies readline; iteration stops at the first empty line."""
        lines = [b"one", b"two", b"", b"never"]

        def _assert_readable(self):
            pass

        def readline(self, size=None):
            return self.lines.pop(0)

    assert list(Lines()) == [b"one", b"two"]


def test_subclass_checks_reach_the_native_paths(fs, data_file):
    class Refusing(_fs.FileStream):
        def _assert_readable(self):
            raise KeyError("refused")

    stream = Refusing()
    assert repr(stream).startswith("<vedized.Refusing closed=True ")
    for operation in (lambda: stream.read(1), lambda: stream.pread(1, 0), lambda: stream.size(),
                      lambda: iter(stream)):
        with pytest.raises(KeyError, match="refused"):
            operation()


def test_permissive_checks_never_hand_out_a_missing_handle(fs, data_file, native_probe):
    class Permissive(_fs.FileStream):
        closed = False

        def _assert_readable(self):
            pass

        def _assert_writable(self):
            pass

    stream = Permissive()
    with pytest.raises(OSError, match="^only valid on readable files$"):
        stream.read(1)
    with pytest.raises(OSError, match="^only valid on writable files$"):
        stream.write(b"x")
    with pytest.raises(OSError, match="^only valid on readable files$"):
        native_probe.stream_get_reader(stream)
    with pytest.raises(OSError, match="^only valid on writable files$"):
        native_probe.stream_get_writer(stream)
    assert stream.close() is None


def test_native_setters_refuse_empty_handles(native_probe, reader):
    stream = _fs.FileStream()
    with pytest.raises(ValueError):
        native_probe.stream_set_empty_reader(stream)
    with pytest.raises(ValueError):
        native_probe.stream_set_empty_writer(stream)
    assert stream.closed is True
    assert native_probe.stream_get_reader(reader) is True
    with pytest.raises(OSError, match="^only valid on writable files$"):
        native_probe.stream_get_writer(reader)


def test_seek_entry_honours_an_override_with_the_flag_clear(native_probe, reader):
    class Seeking(_fs.FileStream):
        def seek(self, position, whence=0):
            return ("seek", position, whence)

    assert native_probe.stream_seek(Seeking(), 5, 1, False) == ("seek", 5, 1)
    assert native_probe.stream_seek(reader, 5, 0, False) == 5
    assert native_probe.stream_seek(reader, 5, 1, True) == 10


def test_methods_refuse_a_foreign_self(reader):
    with pytest.raises(TypeError, match="doesn't apply to a 'int' object"):
        _fs.FileStream.read(1, 5)
    with pytest.raises(TypeError, match="doesn't apply to a 'NoneType' object"):
        _fs.FileStream.seek(None, 0)
    with pytest.raises(TypeError, match="doesn't apply to a 'FileInfo' object"):
        _fs.FileStream.close(_fs.FileInfo("a"))


# ---- reading and positioning ----------------------------------------------------------

def test_read(reader):
    assert reader.read(0) == b""
    assert reader.read(2.9) == DATA[:2]
    assert reader.read(10) == DATA[2:12]
    assert reader.read() == DATA[12:]
    assert reader.read() == b"" and reader.read(5) == b""
    with pytest.raises(TypeError, match="^an integer is required$"):
        reader.read("4")
    with pytest.raises(SystemError):
        reader.read(-1)


def test_read_sizes_the_rest_from_the_position(reader):
    assert reader.seek(10) == 10
    assert reader.readall() == DATA[10:]
    assert reader.seek(len(DATA) + 100) == len(DATA) + 100
    assert reader.read() == b""  # past the end: nothing, not an error
    assert reader.seek(1000) == 1000
    assert reader.read(100) == DATA[1000:]


def test_pread_leaves_the_position(reader):
    assert reader.pread(4, 0) == DATA[:4]
    assert reader.pread(100, len(DATA) - 10) == DATA[-10:]
    assert reader.pread(offset=3, nbytes=2.5) == DATA[3:5]
    assert reader.tell() == 0
    with pytest.raises(TypeError, match=r"^pread\(\) takes exactly 2 positional arguments \(1 given\)$"):
        reader.pread(4)


def test_seek(reader):
    assert reader.seek(0) == 0
    assert reader.seek(-10, 2) == len(DATA) - 10
    assert reader.seek(10) == 10
    assert reader.seek(5, 1) == 15
    assert reader.tell() == 15 and reader.size() == len(DATA)
    with pytest.raises(ValueError, match="^Invalid value of whence: 3$"):
        reader.seek(0, 3)
    with pytest.raises(OverflowError, match="^value too large to convert to int$"):
        reader.seek(0, 2**31)
    with pytest.raises(OverflowError):
        reader.seek(2**63)
    assert reader.tell() == 15


@pytest.mark.parametrize("position, whence", [(2**63 - 1, 2), (2**63 - 10, 1)])
def test_seek_refuses_targets_beyond_64_bits_without_moving(reader, position, whence):
    reader.seek(15)
    with pytest.raises(OverflowError):
        reader.seek(position, whence)
    assert reader.tell() == 15


def test_write_streams_have_a_position_but_no_size(fs):
    stream = fs.open("w.bin", "wb")
    stream.write(b"12345")
    assert stream.tell() == 5
    with pytest.raises(OSError, match="^only valid on seekable files$"):
        stream.seek(0)
    for operation in (stream.size, stream.read, lambda: stream.pread(1, 0)):
        with pytest.raises(OSError, match="^only valid on readable files$"):
            operation()


# ---- writing -------------------------------------------------------------------------

def test_write(fs, store_root):
    with fs.open("out.bin", "wb") as stream:
        assert stream.write(b"abc") is None
        assert stream.write(b"") is None
        stream.write(bytearray(b"de"))
        stream.write(memoryview(b"xfgx")[1:3])
        assert stream.writelines([b"h", b"ij"]) is None
        assert stream.writelines([]) is None
        assert stream.flush() is None
    assert (store_root / "out.bin").read_bytes() == b"abcdefghij"


@pytest.mark.parametrize("data", ["text", 5, None, [b"a"]])
def test_write_refuses_objects_without_bytes(fs, store_root, data):
    with fs.open("out.bin", "wb") as stream:
        with pytest.raises(TypeError):
            stream.write(data)
        with pytest.raises(TypeError):
            stream.writelines([b"ok", data])
    assert (store_root / "out.bin").read_bytes() == b"ok"


def test_write_on_a_read_stream(reader):
    with pytest.raises(OSError, match="^only valid on writable files$"):
        reader.write(b"x")
    with pytest.raises(OSError, match="^only valid on writable files$"):
        reader.writelines([])
    assert reader.flush() is None


def test_writelines_goes_through_a_subclass_write():
    seen = []

    class Recording(_fs.FileStream):
        def _assert_writable(self):
            pass

        def write(self, data):
            seen.append(data)

    Recording().writelines([b"a", b"b"])
    assert seen == [b"a", b"b"]


# ---- failures from the store ----------------------------------------------------------

def test_short_reads_are_completed(connect_fs, data_file):
    fs = connect_fs({"vzo.test.read.max": "3"})
    with fs.open(data_file) as stream:
        assert stream.read(100) == DATA[:100]
        assert stream.read() == DATA[100:]
        assert stream.pread(50, 10) == DATA[10:60]


@pytest.mark.parametrize("path", ["data.bin", "EOF.bin"])
@pytest.mark.parametrize("message", [b"3009:disk on fire", b"3005:EOF on the wire",
                                     b"3005:bad \xff bytes"])
def test_a_failed_read_is_an_error_whatever_it_says(connect_fs, store_root, path, message):
    (store_root / path).write_bytes(DATA)
    fs = connect_fs({"vzo.test.fail.read": message, "vzo.test.fail.pread": message})
    with fs.open(path) as stream:
        for operation in (lambda: stream.read(10), lambda: stream.read(), lambda: stream.pread(5, 0)):
            with pytest.raises(OSError) as caught:
                operation()
            assert type(caught.value) is OSError
            (text,) = caught.value.args
            assert isinstance(text, bytes) and text.endswith(message.partition(b":")[2])


def test_a_failed_write_and_close(connect_fs, store_root):
    fs = connect_fs({"vzo.test.fail.write": "3009:disk full",
                     "vzo.test.fail.close": "3009:cannot close",
                     "vzo.test.fail.close.times": "1"})
    stream = fs.open("out.bin", "wb")
    with pytest.raises(OSError) as caught:
        stream.write(b"data")
    assert caught.value.args == (b"write file failed: disk full",)
    with pytest.raises(OSError) as caught:
        stream.close()
    assert caught.value.args == (b"close file failed: cannot close",)
    assert stream.closed is False
    assert stream.close() is None and stream.closed is True


def test_a_close_failing_at_destruction_is_reported_as_unraisable(connect_fs, monkeypatch,
                                                                  capsys):
    fs = connect_fs({"vzo.test.fail.close": "3009:cannot close"})
    # The hook keeps only what is checked. Its argument holds the exception,
    # whose traceback holds the frames down to this test's, where `reported`
    # lives; the argument is not tracked by the garbage collector, so where
    # frames keep their callers (Python before 3.11) that cycle would never
    # be freed, nor the FileSystem in this frame.
    reported = []
    monkeypatch.setattr(sys, "unraisablehook",
                        lambda args: reported.append((args.exc_type, str(args.object))))
    stream = fs.open("out.bin", "wb")
    del stream
    gc.collect()
    assert len(reported) == 1
    exc_type, context = reported[0]
    assert exc_type is OSError
    assert "_fs.FileStream.__dealloc__" in context
    err = capsys.readouterr().err
    assert err.startswith("Traceback") and "cannot close" in err


def test_a_subclass_keeping_itself_alive_from_close_is_not_freed():
    # In a fresh interpreter: memory used after it was freed shows at a later
    # collection or at exit. The finaliser runs once; the second death of a
    # resurrected stream only frees it.
    result = run_python("""
        import gc
        from vedized import _fs
        keep = []
        class Keeping(_fs.FileStream):
            closed = False
            def close(self):
                keep.append(self)
        for _ in range(3):
            Keeping()
        gc.collect()
        assert [type(s) for s in keep] == [Keeping] * 3
        print(repr(keep[0]))
        keep.clear()
        gc.collect()
        assert keep == []
        survivor = Keeping()  # finalised at exit
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "<vedized.Keeping closed=False seekable=False is_writable=False is_readable=False>\n")


def test_a_read_releases_the_interpreter_lock(connect_fs, data_file):
    fs = connect_fs({"vzo.test.delay.read": "1500"})
    stream = fs.open(data_file)
    thread = threading.Thread(target=stream.read, args=(10,))
    thread.start()
    time.sleep(0.1)
    assert stream.pread(4, 0) == DATA[:4]
    assert thread.is_alive()
    thread.join()


def test_a_bytearray_being_written_cannot_be_resized(connect_fs, store_root):
    fs = connect_fs({"vzo.test.delay.write": "1000"})
    data = bytearray(b"x" * 100)
    stream = fs.open("out.bin", "wb")
    thread = threading.Thread(target=stream.write, args=(data,))
    thread.start()
    time.sleep(0.1)
    with pytest.raises(BufferError):
        data.extend(b"more")
    thread.join()
    stream.close()
    assert (store_root / "out.bin").read_bytes() == b"x" * 100
