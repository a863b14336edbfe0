"""Bad input to every public function and method: wrong types, numbers too
large or negative, embedded zero bytes, lone surrogates, None. Each raises
its documented exception and changes nothing: not the store, not the
Config, not the streams' positions."""

import io
import pathlib
import re
from types import SimpleNamespace

import pytest

from vedized import _fs
from conftest import snapshot_tree

DATA = bytes(range(256)) * 4
PATH = "Path must be a string"
NOT_INT = "an integer is required"
NUL = "embedded null byte"


class Exploding:
    """An object whose truth value and integer conversion raise."""

    def __bool__(self):
        raise ZeroDivisionError("no truth")

    def __int__(self):
        raise ZeroDivisionError("no number")


@pytest.fixture
def ctx(fs, uri, store_root, tmp_path):
    (store_root / "f.bin").write_bytes(DATA)
    (store_root / "d").mkdir()
    config = _fs.Config()
    config.set("k", "v")
    reader = fs.open("f.bin")
    reader.seek(10)
    writer = fs.open("w.bin", "wb")
    writer.write(b"written")
    yield SimpleNamespace(fs=fs, uri=uri, config=config, reader=reader, writer=writer,
                          local=tmp_path / "local.bin")
    reader.close()
    writer.close()


def state(ctx, store_root):
    keys = ["k", "", "\0", "k\0", "x"]
    return (snapshot_tree(store_root),
            [(key, ctx.config.contains(key), ctx.config.get(key, "-")) for key in keys],
            ctx.reader.tell(), ctx.writer.tell(), ctx.local.exists())


# ---- module functions, Config and FileInfo ------------------------------------------------

ROWS = [
    # connect(uri, user, config)
    ("connect uri None", lambda c: _fs.connect(None, "u"), TypeError, PATH),
    ("connect uri int", lambda c: _fs.connect(5, "u"), TypeError, PATH),
    ("connect uri surrogate", lambda c: _fs.connect("file:///\ud800", "u"), UnicodeEncodeError,
     None),
    ("connect uri NUL", lambda c: _fs.connect(c.uri + "\0/elsewhere", "u"), ValueError, NUL),
    ("connect user None", lambda c: _fs.connect(c.uri, None), TypeError, None),
    ("connect user int", lambda c: _fs.connect(c.uri, 7), TypeError, None),
    ("connect user surrogate", lambda c: _fs.connect(c.uri, "\udc80"), UnicodeEncodeError, None),
    ("connect user NUL", lambda c: _fs.connect(c.uri, "alice\0bob"), ValueError, NUL),
    ("connect config", lambda c: _fs.connect(c.uri, "u", {"k": "v"}), TypeError, None),
    ("_connect config", lambda c: _fs.FileSystem()._connect(c.uri, "u", "k=v"), TypeError, None),
    ("tobytes surrogate", lambda c: _fs.tobytes("\ud800"), UnicodeEncodeError, None),
    ("encode_file_path surrogate", lambda c: _fs.encode_file_path("a\udfff"),
     UnicodeEncodeError, None),
    ("frombytes invalid UTF-8", lambda c: _fs.frombytes(b"\xff"), UnicodeDecodeError, None),
    ("frombytes None", lambda c: _fs.frombytes(None), AttributeError, None),
    ("_file_type_to_string int", lambda c: _fs._file_type_to_string(3), AttributeError, None),
    # Config
    ("Config.set key None", lambda c: c.config.set(None, "v"), TypeError, None),
    ("Config.set key surrogate", lambda c: c.config.set("\ud800", "v"), UnicodeEncodeError,
     None),
    ("Config.set value surrogate", lambda c: c.config.set("x", "\ud800"), UnicodeEncodeError,
     None),
    ("Config.set value int", lambda c: c.config.set("x", 5), TypeError, None),
    ("Config.get key list", lambda c: c.config.get(["k"]), TypeError, None),
    ("Config.get default None", lambda c: c.config.get("k", None), TypeError, None),
    ("Config.contains None", lambda c: c.config.contains(None), TypeError, None),
    ("Config.setInt32 2**31", lambda c: c.config.setInt32("x", 2**31), OverflowError,
     "value too large to convert to int32_t"),
    ("Config.setInt32 -2**31-1", lambda c: c.config.setInt32("x", -2**31 - 1), OverflowError,
     "value too large to convert to int32_t"),
    ("Config.setInt32 2**64", lambda c: c.config.setInt32("x", 2**64), OverflowError, None),
    ("Config.setInt32 None", lambda c: c.config.setInt32("x", None), TypeError, NOT_INT),
    ("Config.setInt64 2**63", lambda c: c.config.setInt64("x", 2**63), OverflowError, None),
    ("Config.setInt64 -2**63-1", lambda c: c.config.setInt64("x", -2**63 - 1), OverflowError,
     None),
    ("Config.setInt64 text", lambda c: c.config.setInt64("x", "1"), TypeError, NOT_INT),
    ("Config.setInt64 raising", lambda c: c.config.setInt64("x", Exploding()),
     ZeroDivisionError, None),
    ("Config.setDouble 10**400", lambda c: c.config.setDouble("x", 10**400), OverflowError, None),
    ("Config.setDouble text", lambda c: c.config.setDouble("x", "1.5"), TypeError, None),
    ("Config.setBool raising", lambda c: c.config.setBool("x", Exploding()), ZeroDivisionError,
     None),
    ("Config.setBool key None", lambda c: c.config.setBool(None, True), TypeError, None),
    ("Config.getInt32 default 2**31", lambda c: c.config.getInt32("k", 2**31), OverflowError,
     "value too large to convert to int32_t"),
    ("Config.getInt64 default -2**63-1", lambda c: c.config.getInt64("k", -2**63 - 1),
     OverflowError, None),
    ("Config.getDouble default text", lambda c: c.config.getDouble("k", "x"), TypeError, None),
    ("Config.getBool key surrogate", lambda c: c.config.getBool("\ud800"), UnicodeEncodeError,
     None),
    # FileInfo(path, type, *, mtime, size)
    ("FileInfo path None", lambda c: _fs.FileInfo(None), TypeError, PATH),
    ("FileInfo path surrogate", lambda c: _fs.FileInfo("\ud800"), UnicodeEncodeError, None),
    ("FileInfo type 2**32", lambda c: _fs.FileInfo("a", 2**32), OverflowError, None),
    ("FileInfo type text", lambda c: _fs.FileInfo("a", "2"), TypeError, NOT_INT),
    ("FileInfo mtime 2**63", lambda c: _fs.FileInfo("a", mtime=2**63), OverflowError, None),
    ("FileInfo size text", lambda c: _fs.FileInfo("a", size="3"), TypeError, NOT_INT),
    ("FileInfo size -2**63-1", lambda c: _fs.FileInfo("a", size=-2**63 - 1), OverflowError, None),
]


# ---- FileSystem: every path argument, then the other arguments -----------------------------

PATH_ARGUMENTS = {
    "get_file_info": lambda fs, p: fs.get_file_info(p),
    "listdir": lambda fs, p: fs.listdir(p),
    "exists": lambda fs, p: fs.exists(p),
    "mkdir": lambda fs, p: fs.mkdir(p),
    "remove": lambda fs, p: fs.remove(p),
    "rename src": lambda fs, p: fs.rename(p, "g.bin"),
    "rename dst": lambda fs, p: fs.rename("f.bin", p),
    "chmod": lambda fs, p: fs.chmod(p, 0o600),
    "chown": lambda fs, p: fs.chown(p),
    "open rb": lambda fs, p: fs.open(p),
    "open wb": lambda fs, p: fs.open(p, "wb"),
    "open ab": lambda fs, p: fs.open(p, "ab"),
    "download": lambda fs, p: fs.download(p, io.BytesIO()),
    "upload": lambda fs, p: fs.upload(p, io.BytesIO(b"up")),
    "copy_file src": lambda fs, p: fs.copy_file(p, "g.bin"),
    "copy_file dst": lambda fs, p: fs.copy_file("f.bin", p),
}
BAD_PATHS = [
    ("None", None, TypeError, PATH),
    ("int", 3, TypeError, PATH),
    ("bytearray", bytearray(b"f.bin"), TypeError, PATH),
    ("path object", pathlib.PurePosixPath("f.bin"), TypeError, PATH),
    ("surrogate", "f.bin\ud800", UnicodeEncodeError, None),
    ("NUL in text", "f.bin\0.tmp", ValueError, NUL),
    ("NUL in bytes", b"d\0/../f.bin", ValueError, NUL),
]
for method, call in PATH_ARGUMENTS.items():
    for label, bad, error, text in BAD_PATHS:
        ROWS.append((f"{method} path {label}", lambda c, call=call, bad=bad: call(c.fs, bad),
                     error, text))

ROWS += [
    ("mkdir recursive raising", lambda c: c.fs.mkdir("n", Exploding()), ZeroDivisionError, None),
    ("listdir recursive raising", lambda c: c.fs.listdir("d", Exploding()), ZeroDivisionError,
     None),
    ("chmod 2**15", lambda c: c.fs.chmod("f.bin", 2**15), OverflowError,
     "value too large to convert to int16_t"),
    ("chmod -2**15-1", lambda c: c.fs.chmod("f.bin", -2**15 - 1), OverflowError,
     "value too large to convert to int16_t"),
    ("chmod 2**64", lambda c: c.fs.chmod("f.bin", 2**64), OverflowError, None),
    ("chmod text", lambda c: c.fs.chmod("f.bin", "644"), TypeError, NOT_INT),
    ("chmod None", lambda c: c.fs.chmod("f.bin", None), TypeError, NOT_INT),
    ("chown owner int", lambda c: c.fs.chown("f.bin", 0), TypeError, None),
    ("chown group surrogate", lambda c: c.fs.chown("f.bin", None, "\ud800"), UnicodeEncodeError,
     None),
    ("chown owner NUL", lambda c: c.fs.chown("f.bin", "root\0nobody"), ValueError, NUL),
    ("chown group NUL", lambda c: c.fs.chown("f.bin", None, b"root\0"), ValueError, NUL),
    ("open mode", lambda c: c.fs.open("f.bin", "w"), Exception,
     "Mode must be 'rb' (read), 'wb' (write, new file), or 'ab' (append)"),
    ("open buffer 2**31", lambda c: c.fs.open("f.bin", "rb", 2**31), OverflowError,
     "value too large to convert to int32_t"),
    ("open buffer 2**64", lambda c: c.fs.open("f.bin", "rb", 2**64), OverflowError, None),
    ("open buffer text", lambda c: c.fs.open("f.bin", "rb", "4096"), TypeError, NOT_INT),
    ("download buffer -1", lambda c: c.fs.download("f.bin", str(c.local), -1), OverflowError,
     "can't convert negative value to size_t"),
    ("download buffer 2**31", lambda c: c.fs.download("f.bin", str(c.local), 2**31),
     OverflowError, "value too large to convert to int32_t"),
    ("download buffer 0.5", lambda c: c.fs.download("f.bin", str(c.local), 0.5), ValueError,
     None),
    ("download buffer text", lambda c: c.fs.download("f.bin", str(c.local), "1"), TypeError,
     NOT_INT),
    ("upload source None", lambda c: c.fs.upload("w.bin", None), AttributeError, None),
    ("upload source bytes", lambda c: c.fs.upload("f.bin", b"data"), AttributeError, None),
    ("upload source read not callable",
     lambda c: c.fs.upload("f.bin", SimpleNamespace(read=b"data")), TypeError, None),
    ("copy_file buffer -1", lambda c: c.fs.copy_file("f.bin", "g.bin", -1), OverflowError,
     "can't convert negative value to size_t"),
    ("copy_file buffer 2**31", lambda c: c.fs.copy_file("f.bin", "g.bin", 2**31), OverflowError,
     "value too large to convert to int32_t"),
    ("copy_file buffer 0.5", lambda c: c.fs.copy_file("f.bin", "g.bin", 0.5), ValueError, None),
    ("copy_file buffer text", lambda c: c.fs.copy_file("f.bin", "g.bin", "1"), TypeError,
     NOT_INT),
]


# ---- FileStream ---------------------------------------------------------------------------

ROWS += [
    ("read text", lambda c: c.reader.read("4"), TypeError, NOT_INT),
    ("read -1", lambda c: c.reader.read(-1), SystemError, None),
    ("read 2**63-1", lambda c: c.reader.read(2**63 - 1), OverflowError, None),
    ("read 2**63", lambda c: c.reader.read(2**63), OverflowError, None),
    ("pread nbytes -1", lambda c: c.reader.pread(-1, 0), SystemError, None),
    ("pread offset -1", lambda c: c.reader.pread(4, -1), OSError, None),
    ("pread offset 2**63", lambda c: c.reader.pread(4, 2**63), OverflowError, None),
    ("pread offset near 2**63", lambda c: c.reader.pread(4, 2**63 - 2), OSError, None),
    ("pread None", lambda c: c.reader.pread(None, 0), TypeError, NOT_INT),
    ("seek 2**63", lambda c: c.reader.seek(2**63), OverflowError, None),
    ("seek -1", lambda c: c.reader.seek(-1), OSError, None),
    ("seek beyond 64 bits", lambda c: c.reader.seek(2**63 - 1, 2), OverflowError, None),
    ("seek whence 2**31", lambda c: c.reader.seek(0, 2**31), OverflowError,
     "value too large to convert to int"),
    ("seek whence 3", lambda c: c.reader.seek(0, 3), ValueError, "Invalid value of whence: 3"),
    ("seek text", lambda c: c.reader.seek("0"), TypeError, NOT_INT),
    ("write None", lambda c: c.writer.write(None), TypeError, None),
    ("write text", lambda c: c.writer.write("text"), TypeError, None),
    ("write int", lambda c: c.writer.write(5), TypeError, None),
    ("writelines None", lambda c: c.writer.writelines(None), TypeError, None),
    ("writelines text items", lambda c: c.writer.writelines(["a"]), TypeError, None),
    ("stream download buffer -1", lambda c: c.reader.download(str(c.local), -1), OverflowError,
     None),
    ("stream download buffer text", lambda c: c.reader.download(io.BytesIO(), "x"), TypeError,
     None),
    ("stream upload source None", lambda c: c.writer.upload(None), AttributeError, None),
    ("__exit__ arguments", lambda c: c.reader.__exit__(None), TypeError, None),
]


@pytest.mark.parametrize("call, error, text", [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_bad_input_raises_and_changes_nothing(ctx, store_root, call, error, text):
    before = state(ctx, store_root)
    with pytest.raises(error) as caught:
        call(ctx)
    assert type(caught.value) is error
    if text is not None:
        assert str(caught.value) == text or re.fullmatch(text, str(caught.value))
    assert state(ctx, store_root) == before
