"""Module start-up, bindings, FileType, _Weakrefable and the text conversions."""

import datetime
import importlib
import io
import pickle
import queue
import sys
import threading
import time
import warnings
import weakref

import pytest

from vedized import _fs
from conftest import run_python


def test_bindings_made_at_start_up():
    expected = {
        "datetime": datetime.datetime,
        "timezone": datetime.timezone,
        "time": time,
        "warnings": warnings,
        "sys": sys,
        "threading": threading,
        "BufferedIOBase": io.BufferedIOBase,
        "IOBase": io.IOBase,
        "TextIOBase": io.TextIOBase,
        "UnsupportedOperation": io.UnsupportedOperation,
        "Queue": queue.Queue,
        "QueueEmpty": queue.Empty,
        "ordered_dict": dict,
    }
    assert {name: getattr(_fs, name) for name in expected} == expected
    assert not hasattr(_fs, "Empty")
    assert not hasattr(_fs, "IntFlag")
    assert _fs.__doc__ is None
    assert _fs.DEFAULT_BUFFER_SIZE == 65536
    assert _fs.FileStream._default_chunk_size == 1048576
    try:
        import cloudpickle
    except ImportError:
        assert _fs.pickle is pickle
    else:
        assert _fs.pickle is cloudpickle


def test_names_report_the_module_as_fs():
    for cls in (_fs._Weakrefable, _fs.Config, _fs.FileInfo, _fs.FileStream, _fs.FileSystem):
        assert cls.__module__ == "_fs"
        assert repr(cls) == f"<class '_fs.{cls.__name__}'>"
    for func in (_fs.connect, _fs.tobytes, _fs.frombytes, _fs.encode_file_path,
                 _fs._file_type_to_string, _fs.Config.get, _fs.FileSystem.open,
                 _fs.FileStream.read):
        assert func.__module__ == "_fs"
    assert _fs.FileType.__module__ == "_fs"
    assert _fs.Config.get.__qualname__ == "Config.get"


def test_file_type_members_are_module_attributes():
    names = ["Unknown", "Directory", "File", "Symlink", "MountPoint"]
    members = _fs.FileType.__members__
    assert [(name, int(member)) for name, member in members.items()] == list(
        zip(names, range(5)))
    for value, name in enumerate(names):
        assert getattr(_fs, name) is _fs.FileType[name]
        assert _fs.FileType(value) is _fs.FileType[name]
    assert issubclass(_fs.FileType, __import__("enum").IntFlag)
    assert _fs.Directory | _fs.File is _fs.Symlink
    assert not _fs.Unknown
    assert _fs.File == 2


def test_reimport_returns_the_same_module():
    saved = {name: sys.modules.pop(name) for name in ("vedized._fs", "_fs") if name in sys.modules}
    try:
        again = importlib.import_module("vedized._fs")
        assert again is _fs
        assert again.FileType is _fs.FileType and again.Config is _fs.Config
    finally:
        sys.modules.update(saved)


def test_second_interpreter_is_refused():
    # Before Python 3.12 the module's own guard refuses a second interpreter.
    # From 3.12 on the interpreter itself refuses first, with its own message,
    # to load a module that does not declare support for interpreters with a
    # state of their own, which a new interpreter is by default; the import
    # fails with ImportError either way. Python 3.13 renamed the interpreters
    # module, and its run_string returns the failure instead of raising it.
    result = run_python("""
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        import vedized._fs
        sub = interpreters.create()
        try:
            failure = interpreters.run_string(sub, "import vedized._fs")
        except Exception as exc:
            print(exc)
        else:
            print(failure and f"<class '{failure.type.__name__}'>: {failure.msg}")
    """)
    assert result.returncode == 0, result.stderr
    refusals = ["Interpreter change detected - this module can only be loaded into one "
                "interpreter per process."]
    if sys.version_info >= (3, 12):
        refusals.append("module vedized._fs does not support loading in subinterpreters")
    assert result.stdout.strip() in [f"<class 'ImportError'>: {text}" for text in refusals]


@pytest.mark.parametrize("blocker, outcome", [
    ("raise ModuleNotFoundError('no cloudpickle')", "pickle"),
    ("raise RuntimeError('broken cloudpickle')", "RuntimeError: broken cloudpickle"),
])
def test_cloudpickle_is_optional_only_when_missing(blocker, outcome):
    # A finder that answers the import of cloudpickle with the given error.
    result = run_python(f"""
        import sys
        class Blocker:
            def find_spec(self, name, path=None, target=None):
                if name == "cloudpickle":
                    {blocker}
        sys.meta_path.insert(0, Blocker())
        sys.modules.pop("cloudpickle", None)
        try:
            from vedized import _fs
        except Exception as exc:
            print(type(exc).__name__ + ": " + str(exc))
        else:
            print(_fs.pickle.__name__)
    """)
    assert result.stdout.strip() == outcome, result.stderr


@pytest.mark.parametrize("blocked, outcome", [
    *[([name], f"ImportError {name}") for name in
      ("enum", "datetime", "time", "warnings", "sys", "threading", "io", "queue")],
    (["cloudpickle"], "pickle"),
    (["cloudpickle", "pickle"], "ImportError pickle"),
], ids=lambda value: "+".join(value) if isinstance(value, list) else None)
def test_a_module_blocked_with_none_counts_as_missing(blocked, outcome):
    result = run_python(f"""
        import sys
        for name in {blocked!r}:
            sys.modules[name] = None
        try:
            from vedized import _fs
        except ImportError as exc:
            print("ImportError", exc.name, flush=True)
        else:
            print(_fs.pickle.__name__, flush=True)
    """)
    # Without threading the interpreter's own shutdown complains; only the
    # import matters here.
    assert result.stdout == outcome + "\n", result.stderr


def test_file_stream_is_a_virtual_buffered_io():
    assert issubclass(_fs.FileStream, io.BufferedIOBase)
    assert isinstance(_fs.FileStream(), io.IOBase)
    assert _fs.FileStream.__mro__ == (_fs.FileStream, _fs._Weakrefable, object)
    assert not hasattr(_fs.FileStream, "readinto")


@pytest.mark.parametrize("make", [
    _fs._Weakrefable, _fs.Config, lambda: _fs.FileInfo("a"), _fs.FileStream])
def test_weak_references_die_with_the_object(make):
    obj = make()
    ref = weakref.ref(obj)
    assert ref() is obj
    del obj
    assert ref() is None


def test_file_system_cannot_be_weakly_referenced():
    with pytest.raises(TypeError):
        weakref.ref(_fs.FileSystem())


def test_classes_have_no_instance_dictionary():
    for obj in (_fs.Config(), _fs.FileInfo("a"), _fs.FileStream(), _fs.FileSystem()):
        with pytest.raises(AttributeError):
            obj.extra = 1

    class Sub(_fs.Config):
        pass

    sub = Sub()
    sub.extra = 1
    assert sub.extra == 1


def test_class_documentation():
    assert _fs.Config.__doc__ == "\n    FileSystem config.\n    "
    assert _fs.FileStream.__doc__ == "\n       The class for file streams.\n    "
    assert _fs.FileSystem.__doc__ is None
    assert "Parameters" in _fs.FileInfo.__doc__


@pytest.mark.parametrize("func, defaults", [
    (_fs.Config.get, ("",)),
    (_fs.Config.getInt32, (0,)),
    (_fs.Config.getInt64, (0,)),
    (_fs.Config.getDouble, (0.0,)),
    (_fs.Config.getBool, (False,)),
    (_fs.Config.set, None),
    (_fs.FileSystem._connect, ("", None, None)),
    (_fs.FileSystem.mkdir, (True,)),
    (_fs.FileSystem.remove, (True,)),
    (_fs.FileSystem.listdir, (False,)),
    (_fs.FileSystem.chown, (None, None)),
    (_fs.FileSystem.open, ("rb", None)),
    (_fs.FileStream.read, (None,)),
    (_fs.FileStream.seek, (0,)),
    (_fs.FileStream.readline, (None,)),
    (_fs.FileStream.readlines, (None,)),
    (_fs.connect, ("", None, None)),
])
def test_default_arguments(func, defaults):
    assert func.__defaults__ == defaults


def test_weakrefable_pickles_and_the_rest_refuse():
    plain = pickle.loads(pickle.dumps(_fs._Weakrefable()))
    assert type(plain) is _fs._Weakrefable
    refusals = [
        (_fs.Config(), "no default __reduce__ due to non-trivial __cinit__"),
        (_fs.FileStream(), "no default __reduce__ due to non-trivial __cinit__"),
        (_fs.FileSystem(), "no default __reduce__ due to non-trivial __cinit__"),
        (_fs.FileInfo("a"), "self.info cannot be converted to a Python object for pickling"),
    ]
    import copy
    for obj, text in refusals:
        with pytest.raises(TypeError, match=f"^{text}$"):
            pickle.dumps(obj)
        with pytest.raises(TypeError, match=f"^{text}$"):
            copy.copy(obj)


# ---- text conversions -----------------------------------------------------

class Text(str):
    def encode(self, *args):
        return b"own:" + str.encode(self, *args)


@pytest.mark.parametrize("convert", [_fs.tobytes, _fs.encode_file_path])
def test_text_becomes_utf8_and_everything_else_passes_through(convert):
    assert convert("\u00e9") == b"\xc3\xa9"
    assert convert(Text("a")) == b"own:a"
    for obj in (b"raw", None, 5, bytearray(b"x")):
        assert convert(obj) is obj
    with pytest.raises(UnicodeEncodeError):
        convert("\ud800")


def test_frombytes():
    assert _fs.frombytes(b"\xc3\xa9") == "\u00e9"
    assert _fs.frombytes(bytearray(b"a")) == "a"
    assert _fs.frombytes(b"\xff", safe=True) == "\ufffd"
    assert _fs.frombytes(b"\xff", safe=[1]) == "\ufffd"
    with pytest.raises(UnicodeDecodeError):
        _fs.frombytes(b"\xff")
    with pytest.raises(AttributeError):
        _fs.frombytes("text")
    with pytest.raises(TypeError, match=r"^frombytes\(\) takes exactly 1 positional "
                                        r"argument \(2 given\)$"):
        _fs.frombytes(b"a", True)
    assert _fs.frombytes.__kwdefaults__ == {"safe": False}


def test_conversion_documentation():
    assert "Encode a unicode or bytes string to bytes." in _fs.tobytes.__doc__
    assert "o : str or bytes" in _fs.tobytes.__doc__
    assert _fs.frombytes.__doc__ == (
        "\n    Decode the given bytestring to unicode.\n\n    Parameters\n    ----------\n"
        "    o : bytes-like\n        Input object.\n    safe : bool, default False\n    ")


def test_file_type_to_string():
    class Named:
        _name_ = None

    assert _fs._file_type_to_string(_fs.MountPoint) == "MountPoint"
    assert _fs._file_type_to_string(Named()) == "None"
    with pytest.raises(AttributeError):
        _fs._file_type_to_string(3)


@pytest.mark.parametrize("path, stored", [
    ("a/b", "a/b"),
    (b"a/b", "a/b"),
    (type("S", (str,), {})("s"), "s"),
    (type("B", (bytes,), {})(b"b"), "b"),
    ("", ""),
])
def test_path_conversion_accepts_text_and_bytes(path, stored):
    assert _fs.FileInfo(path).path == stored


@pytest.mark.parametrize("path", [bytearray(b"a"), memoryview(b"a"), None, 1,
                                  __import__("pathlib").PurePosixPath("a")])
def test_path_conversion_refuses_other_types(path):
    with pytest.raises(TypeError, match="^Path must be a string$"):
        _fs.FileInfo(path)


def test_module_names_are_looked_up_at_each_use(monkeypatch):
    monkeypatch.setattr(_fs, "tobytes", lambda o: b"swapped")
    assert _fs.FileInfo("a").path == "swapped"
    monkeypatch.setattr(_fs, "tobytes", lambda o: "not bytes")
    with pytest.raises(TypeError):
        _fs.FileInfo("a")
    monkeypatch.delattr(_fs, "tobytes")
    with pytest.raises(NameError, match="^name 'tobytes' is not defined$"):
        _fs.FileInfo("a")
    monkeypatch.undo()
    monkeypatch.delattr(_fs, "FileType")
    with pytest.raises(NameError, match="^name 'FileType' is not defined$"):
        _fs.FileInfo("a").type


@pytest.mark.parametrize("cls", [_fs.Config, _fs.FileInfo, _fs.FileStream, _fs.FileSystem])
def test_no_method_takes_a_foreign_object_for_its_instance(cls):
    # An unbound call with another object as self must raise, never read
    # that object's memory as the class's fields.
    methods = [name for name, attr in vars(cls).items()
               if callable(attr) and not isinstance(attr, property) and name != "__new__"]
    assert len(methods) > 3
    for name in methods:
        for foreign in (None, 1, _fs._Weakrefable()):
            for extra in range(4):
                with pytest.raises(TypeError):
                    getattr(cls, name)(foreign, *([0] * extra))
