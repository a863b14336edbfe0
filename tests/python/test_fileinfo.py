"""FileInfo: construction, properties, text form and native entries."""

from datetime import datetime

import pytest

from vedized import _fs
from conftest import run_python

EPOCH = datetime.fromtimestamp(0.0)


def test_a_record_built_from_a_path_has_the_defaults():
    info = _fs.FileInfo("a")
    assert (info.path, info.type, info.size, info.perm, info.user, info.group) == (
        "a", _fs.FileType.Unknown, None, 493, "", "")
    assert (info.is_file, info.is_dir, info.is_symlink) == (False, False, False)
    assert info.mtime == EPOCH and info.atime == EPOCH


@pytest.mark.parametrize("args, kwargs, expected", [
    (("a", 2), {}, _fs.File),
    (("a",), {"type": _fs.FileType.Directory}, _fs.Directory),
    (("a", 2.9), {}, _fs.File),
    (("a", _fs.Symlink), {}, _fs.Symlink),
    (("a", 4), {}, _fs.MountPoint),
])
def test_type_argument(args, kwargs, expected):
    assert _fs.FileInfo(*args, **kwargs).type is expected


@pytest.mark.parametrize("value, error, text", [
    (5, AssertionError, ""),
    (-1, AssertionError, ""),
    (-2**30 + 1, AssertionError, ""),
    (2**32 - 1, AssertionError, ""),
    (2**32, OverflowError, "value too large to convert to enum"),
    (-2**30, OverflowError, "value too large to convert to enum"),
    (2**40, OverflowError, "value too large to convert to enum"),
    ("x", TypeError, "an integer is required"),
])
def test_type_argument_errors(value, error, text):
    with pytest.raises(error) as caught:
        _fs.FileInfo("a", value)
    assert str(caught.value).startswith(text)


def test_out_of_range_type_is_unknown_without_assertions():
    result = run_python("""
        from vedized import _fs
        print(_fs.FileInfo("a", 5).type.name, _fs.FileInfo("a", -1).type.name)
    """, "-O")
    assert result.stdout.split() == ["Unknown", "Unknown"], result.stderr


def test_keyword_only_times_and_sizes():
    info = _fs.FileInfo("a", 2, mtime=1500, size=3)
    assert info.mtime == datetime.fromtimestamp(1.5) and info.size == 3
    assert _fs.FileInfo("a", mtime=-1).mtime is None
    assert _fs.FileInfo("a", mtime=2.9).mtime == datetime.fromtimestamp(0.002)
    assert _fs.FileInfo("a", size=-1).size is None
    with pytest.raises(TypeError, match=r"^__init__\(\) takes at most 2 positional arguments \(3 given\)$"):
        _fs.FileInfo("a", 2, 10)
    with pytest.raises(TypeError, match=r"^__init__\(\) takes at least 1 positional argument \(0 given\)$"):
        _fs.FileInfo()
    with pytest.raises(TypeError, match="^an integer is required$"):
        _fs.FileInfo("a", size="3")
    with pytest.raises(OverflowError):
        _fs.FileInfo("a", mtime=2**63)


def test_a_failing_step_keeps_the_fields_written_before_it():
    info = _fs.FileInfo("first", 2, size=10)
    with pytest.raises(TypeError, match="^an integer is required$"):
        info.__init__(None, "x")  # the type is converted before the path
    assert (info.path, info.type) == ("first", _fs.File)
    with pytest.raises(TypeError):
        info.__init__("second", 1, mtime=1000, size="x")
    assert (info.path, info.type, info.mtime, info.size) == (
        "second", _fs.Directory, datetime.fromtimestamp(1.0), 10)


@pytest.mark.parametrize("info, text", [
    (_fs.FileInfo("a.txt", 2, size=3), "<FileInfo for 'a.txt': type=File, size=3>"),
    (_fs.FileInfo("a", 2, size=-1), "<FileInfo for 'a': type=File, size=None>"),
    (_fs.FileInfo("d/", 1, size=4096), "<FileInfo for 'd/': type=Directory>"),
])
def test_text_form(info, text):
    assert repr(info) == text


def test_text_form_and_predicates_read_the_subclass_properties():
    class Renamed(_fs.FileInfo):
        path = "renamed"
        type = _fs.File
        size = 42

    info = Renamed("a", 1)
    assert info.is_file and not info.is_dir
    assert repr(info) == "<FileInfo for 'renamed': type=File, size=42>"


def test_properties_are_read_only_and_records_are_distinct():
    info = _fs.FileInfo("a")
    with pytest.raises(AttributeError):
        info.path = "b"
    assert _fs.FileInfo("a") != _fs.FileInfo("a")
    blank = _fs.FileInfo.__new__(_fs.FileInfo, 1, 2)
    assert blank.path == "" and blank.size is None


def test_native_records_wrap_unchecked_values(native_probe):
    info = native_probe.fileinfo_wrap(b"/x\xc3\xa9", 7, -1, 5, 2000, -1, b"u", b"g")
    assert type(info) is _fs.FileInfo
    assert int(info.type) == 7 and isinstance(info.type, _fs.FileType)
    assert (info.path, info.perm, info.size, info.mtime, info.atime, info.user, info.group) == (
        "/x\u00e9", None, 5, datetime.fromtimestamp(2.0), None, "u", "g")
    assert native_probe.fileinfo_wrap(b"a", 2, -2, 0, 0, 0).perm == -2
    with pytest.raises(UnicodeDecodeError):
        repr(native_probe.fileinfo_wrap(b"\xff", 2, 0, 0, 0, 0))


def test_unwrap_copies_the_record(native_probe):
    info = _fs.FileInfo("a", 2, mtime=5, size=6)
    fields = (b"a", b"", b"", 2, 493, 6, 5, 0)
    assert native_probe.fileinfo_unwrap(info) == fields
    assert native_probe.fileinfo_unwrap_safe(info) == fields
    with pytest.raises(TypeError, match=r"^Expected FileInfo instance, got <class 'str'>$"):
        native_probe.fileinfo_unwrap_safe("a")
