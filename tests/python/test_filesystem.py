"""FileSystem: connecting, the metadata operations, and their native entries."""

import grp
import os
import re
import threading
import time
import warnings

import pytest

from vedized import _fs
from conftest import run_python

NOT_INITIALISED = b"init failed "


def write_local(root, name, data=b""):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return path


# ---- connecting ---------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: _fs.FileSystem(), lambda: _fs.FileSystem(1, 2), lambda: _fs.FileSystem(uri="x")])
def test_an_unconnected_file_system_fails_every_operation(make):
    fs = make()
    calls = [
        (lambda: fs.get_file_info("a"), NOT_INITIALISED),
        (lambda: fs.listdir("a"), NOT_INITIALISED),
        (lambda: fs.mkdir("a"), NOT_INITIALISED),
        (lambda: fs.remove("a"), NOT_INITIALISED),
        (lambda: fs.rename("a", "b"), NOT_INITIALISED),
        (lambda: fs.chmod("a", 0o644), NOT_INITIALISED),
        (lambda: fs.chown("a"), NOT_INITIALISED),
        (lambda: fs.open("a"), NOT_INITIALISED),
        (lambda: fs.exists("a"), b"code: 1000 msg: init failed "),
    ]
    for call, message in calls:
        with pytest.raises(OSError) as caught:
            call()
        assert type(caught.value) is OSError
        assert caught.value.args == (message,)


@pytest.mark.parametrize("args, error, text", [
    ((), Exception, "uri shouldn't empty"),
    (("",), Exception, "uri shouldn't empty"),
    ((b"", None), Exception, "uri shouldn't empty"),
    ((5,), TypeError, "Path must be a string"),
    ((bytearray(b"file:///"),), TypeError, "Path must be a string"),
    (("file:///tmp",), TypeError, None),
    (("file:///tmp", 7), TypeError, None),
    (("file:///tmp", "u", {}), TypeError, "Cannot convert dict to _fs.Config"),
    (("file:///tmp", "u", "cfg"), TypeError, "Cannot convert str to _fs.Config"),
    (("a", "u", None, 4), TypeError, r"connect\(\) takes at most 3 positional arguments \(4 given\)"),
])
def test_connect_argument_errors(args, error, text):
    with pytest.raises(error) as caught:
        _fs.connect(*args)
    assert type(caught.value) is error
    if text is not None:
        assert caught.value.args[0] == text or __import__("re").fullmatch(text, caught.value.args[0])


def test_connect_checks_the_uri_before_the_user(uri):
    # No user at all, yet the empty URI is reported.
    with pytest.raises(Exception, match="^uri shouldn't empty$"):
        _fs.connect("", None)
    with pytest.raises(TypeError, match="^Argument 'config' has incorrect type "
                                        r"\(expected _fs.Config, got dict\)$"):
        _fs.FileSystem()._connect(uri, "u", {})


@pytest.mark.parametrize("user", ["text", b"bytes", bytearray(b"array")])
def test_connect_accepts_text_and_bytes_users(uri, user):
    fs = _fs.connect(uri, user, _fs.Config())
    assert type(fs) is _fs.FileSystem
    assert fs.exists("/") is True


def test_connect_without_a_config_uses_an_empty_one(uri, store_root):
    write_local(store_root, "f")
    assert _fs.connect(uri, "u").exists("f")
    fs = _fs.FileSystem()
    assert fs._connect(uri=uri, user="u") is True
    assert fs.exists("f")


def test_connect_with_a_config_subclass(uri):
    class Sub(_fs.Config):
        pass

    assert _fs.connect(uri, "u", Sub()).exists("/")
    assert _fs.FileSystem()._connect(uri, "u", Sub()) is True


def test_a_failed_initialisation_raises_value_error(tmp_path):
    with pytest.raises(ValueError) as caught:
        _fs.connect("file://" + str(tmp_path / "missing"), "u", _fs.Config())
    (message,) = caught.value.args
    assert isinstance(message, bytes) and message.startswith(b"init failed ")


def test_a_second_connect_fails_and_keeps_the_connection(fs, uri, store_root):
    write_local(store_root, "f")
    with pytest.raises(ValueError) as caught:
        fs._connect(uri, "other", _fs.Config())
    assert caught.value.args == (b"init failed already inited",)
    assert fs.exists("f")


def test_a_failed_connect_can_be_retried(uri, tmp_path):
    fs = _fs.FileSystem()
    with pytest.raises(ValueError):
        fs._connect("file://" + str(tmp_path / "missing"), "u", None)
    assert fs._connect(uri, "u", None) is True


class NoisyUser(str):
    """A user name whose conversion warns, as code run by connect may."""

    def encode(self, *args):
        warnings.warn("noisy", UserWarning)
        time.sleep(0.005)  # lets another connecting thread run meanwhile
        return str.encode(self, *args) if self != "bad" else "not bytes"


def test_connect_suppresses_warnings_and_restores_the_filters(uri):
    before = list(warnings.filters)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        inner = list(warnings.filters)
        _fs.connect(uri, NoisyUser("u"))
        with pytest.raises(TypeError):
            _fs.connect(uri, NoisyUser("bad"))
        assert warnings.filters == inner
    assert seen == []
    assert warnings.filters == before


def test_threads_connecting_at_once_leave_the_filters_unchanged(uri):
    before = list(warnings.filters)
    errors = []

    def connect_many():
        try:
            for _ in range(10):
                _fs.connect(uri, NoisyUser("u"))
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=connect_many) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert warnings.filters == before


def test_a_child_forked_while_another_thread_connects_can_connect(uri):
    # The child has only the forking thread: a connect lock held by another
    # thread at the fork would never be released there, and filters that
    # connect had changed would never be restored. A child that hangs is
    # ended by its alarm.
    done = run_python(f"""
        import os, signal, threading, warnings
        from vedized import _fs

        inside, release = threading.Event(), threading.Event()

        class Blocking(str):
            def encode(self, *args):
                inside.set()
                release.wait(10)
                return str.encode(self, *args)

        filters = list(warnings.filters)
        connecting = threading.Thread(target=_fs.connect, args=({uri!r}, Blocking("u")))
        connecting.start()
        inside.wait(10)
        threading.Timer(0.1, release.set).start()
        pid = os.fork()
        if pid == 0:
            signal.alarm(10)
            _fs.connect({uri!r}, "v")
            os._exit(0 if warnings.filters == filters else 3)
        _, status = os.waitpid(pid, 0)
        connecting.join()
        print(os.waitstatus_to_exitcode(status), warnings.filters == filters)
    """)
    assert done.stdout == "0 True\n", done.stderr


def test_a_fork_inside_connect_leaves_connect_working_in_parent_and_child(uri):
    # The forking thread is the one inside connect: the child goes on inside
    # connect, the only thread there, and leaves it as the parent does.
    done = run_python(f"""
        import os, signal, warnings
        from vedized import _fs

        forked = []

        class Forking(str):
            def encode(self, *args):
                forked.append(os.fork())
                return str.encode(self, *args)

        filters = list(warnings.filters)
        signal.alarm(10)
        _fs.connect({uri!r}, Forking("u"))
        _fs.connect({uri!r}, "v")
        whole = warnings.filters == filters
        if forked[0] == 0:
            os._exit(0 if whole else 3)
        _, status = os.waitpid(forked[0], 0)
        print(os.waitstatus_to_exitcode(status), whole)
    """)
    assert done.stdout == "0 True\n", done.stderr


def test_a_fork_whose_wait_for_connect_is_cut_short_leaves_a_child_that_connects(uri):
    # A signal handler raises while the fork waits for another thread's
    # connect: the interpreter reports that and forks all the same, so the
    # lock is not the forking thread's, and in the child its holder does not
    # exist. The test's own hook runs just before the module's and lets the
    # interrupt come once the module's wait has begun.
    done = run_python(f"""
        import os, signal, threading, time, warnings
        from vedized import _fs

        signal.signal(signal.SIGINT, signal.default_int_handler)
        inside, release, forking = threading.Event(), threading.Event(), threading.Event()

        class Blocking(str):
            def encode(self, *args):
                inside.set()
                release.wait(10)
                return str.encode(self, *args)

        def interrupt_the_wait():
            forking.wait(10)
            time.sleep(0.2)
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            time.sleep(0.2)
            release.set()

        filters = list(warnings.filters)
        connecting = threading.Thread(target=_fs.connect, args=({uri!r}, Blocking("u")))
        connecting.start()
        inside.wait(10)
        threading.Thread(target=interrupt_the_wait).start()
        os.register_at_fork(before=forking.set)
        pid = os.fork()
        if pid == 0:
            signal.alarm(10)
            _fs.connect({uri!r}, "v")
            _fs.connect({uri!r}, "w")
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        connecting.join()
        _fs.connect({uri!r}, "w")
        print(os.waitstatus_to_exitcode(status), warnings.filters == filters)
    """)
    assert done.stdout == "0 True\n", done.stderr
    # It is the module's wait that was cut short: the interpreter's one
    # report of an exception in a fork hook names the hook, the bound
    # acquire of connect's lock (a _thread.RLock), and its traceback ends at
    # the fork itself, where a hook written in Python (the test's own, say)
    # would add a frame of its own. And nothing failed after the fork.
    reports = re.findall(r"^Exception ignored in: (.*)\n"
                         r"Traceback \(most recent call last\):\n((?:  .*\n)+)(\w+)",
                         done.stderr, re.M)
    assert done.stderr.count("Exception ignored") == len(reports) == 1, done.stderr
    [(hook, frames, raised)] = reports
    assert re.fullmatch(r"<built-in method acquire of _thread\.RLock object at 0x[0-9a-f]+>",
                        hook), done.stderr
    assert re.findall(r"^  File .*, in (.*)$", frames, re.M) == ["<module>"], done.stderr
    assert raised == "KeyboardInterrupt", done.stderr
    assert "cannot release" not in done.stderr, done.stderr


# ---- native entries ----------------------------------------------------------

def test_destroying_any_holder_ends_the_shared_connection(fs, native_probe):
    twin = native_probe.fs_rewrap(fs)
    assert type(twin) is _fs.FileSystem and twin.exists("/")
    del twin
    with pytest.raises(OSError, match="init failed"):
        fs.exists("/")


def test_wrap_and_unwrap_safe(native_probe):
    with pytest.raises(ValueError):
        native_probe.fs_wrap_empty()

    class Sub(_fs.FileSystem):
        pass

    assert native_probe.fs_unwrap_safe(Sub()) is True
    with pytest.raises(TypeError, match=r"^Expected FileSystem instance, got <class 'int'>$"):
        native_probe.fs_unwrap_safe(1)


class Recording(_fs.FileSystem):
    """Answers every table entry from Python."""

    def exists(self, path):
        return [path]

    def get_file_info(self, path):
        return _fs.FileInfo("from override")

    def listdir(self, path, recursive=False):
        return ("listed", path, recursive)

    def mkdir(self, path, recursive=True):
        return 0

    def remove(self, path, recursive=True):
        return "removed"

    def rename(self, src, dst):
        return None

    def open(self, path, mode="rb", buffer_size=None):
        return ("opened", path, mode, buffer_size)

    def _connect(self, uri="", user=None, config=None):
        return ("connected", uri, user, config)


def test_native_entries_honour_overrides_with_the_flag_clear(native_probe, uri, store_root):
    fs = Recording()
    exists, info, listing, made, removed = native_probe.fs_entries(fs, "p", False)
    assert (exists, info.path, listing, made, removed) == (
        True, "from override", ("listed", "p", False), False, True)
    assert native_probe.fs_rename(fs, "a", "b", False) is False
    assert native_probe.fs_open(fs, "p", False) == ("opened", "p", "rb", None)
    assert native_probe.fs_connect(fs, uri, "u", None, False) == ("connected", uri, "u", None)
    # With the flag set the bodies run: here on a connected store.
    assert native_probe.fs_connect(fs, uri, "u", None, True) is True
    write_local(store_root, "p/f")
    with pytest.raises(OSError):  # mkdir of an existing directory without recursion
        native_probe.fs_entries(fs, "p", True)
    assert native_probe.fs_entries(fs, "q", False)[0] is True


def test_an_override_of_get_file_info_must_return_a_file_info(native_probe):
    class Wrong(_fs.FileSystem):
        def get_file_info(self, path):
            return "text"

    with pytest.raises(TypeError, match="^Cannot convert str to _fs.FileInfo$"):
        native_probe.fs_get_file_info(Wrong(), "p", False)
    assert native_probe.fs_get_file_info(Recording(), "p", False).path == "from override"


# ---- metadata operations --------------------------------------------------------

def test_mkdir_exists_and_file_info(fs, store_root):
    assert fs.mkdir("a/b/c") is True
    assert (store_root / "a" / "b" / "c").is_dir()
    assert fs.mkdir("a/b/c") is True  # an existing directory is success
    with pytest.raises(OSError):
        fs.mkdir("x/y", recursive=False)
    write_local(store_root, "a/file.txt", b"12345")
    assert [fs.exists(p) for p in ("a", "a/b/c", "a/file.txt", "missing")] == [
        True, True, True, False]
    directory = fs.get_file_info("a/b")
    assert (directory.path, directory.type, directory.is_dir) == ("/a/b/", _fs.Directory, True)
    file = fs.get_file_info("/a/file.txt")
    assert (file.path, file.type, file.size, file.is_file) == ("/a/file.txt", _fs.File, 5, True)
    assert file.mtime.timestamp() == pytest.approx(
        os.stat(store_root / "a" / "file.txt").st_mtime, abs=0.002)


def test_missing_paths(fs, store_root):
    with pytest.raises(FileNotFoundError) as caught:
        fs.get_file_info("missing")
    assert caught.value.args == (b"cant not found missing",)
    with pytest.raises(FileNotFoundError) as caught:
        fs.listdir("missing")
    (message,) = caught.value.args
    assert message.startswith(b"get children failed: ")
    # Not found is an IOError like any other for the mutating operations.
    for call in (lambda: fs.remove("missing"), lambda: fs.rename("missing", "b"),
                 lambda: fs.chmod("missing", 0o644)):
        with pytest.raises(OSError) as caught:
            call()
        assert type(caught.value) is OSError and isinstance(caught.value.args[0], bytes)


def test_listdir_is_sorted_and_optionally_recursive(fs, store_root):
    for name in ("b/z", "b/a", "a", "c"):
        write_local(store_root, name)
    (store_root / "empty").mkdir()
    assert [i.path for i in fs.listdir("/")] == ["/a", "/b/", "/c", "/empty/"]
    assert [i.path for i in fs.listdir("", True)] == [
        "/a", "/b/", "/b/a", "/b/z", "/c", "/empty/"]
    assert fs.listdir("empty") == []
    assert all(isinstance(i, _fs.FileInfo) for i in fs.listdir("b"))
    with pytest.raises(OSError) as caught:
        fs.listdir("a")  # a file, not a directory
    assert type(caught.value) is OSError


def test_remove(fs, store_root):
    write_local(store_root, "d/e/f")
    write_local(store_root, "g")
    with pytest.raises(OSError):
        fs.remove("d", recursive=False)
    assert fs.remove("g") is True and fs.remove("d") is True
    assert list(store_root.iterdir()) == []


@pytest.mark.parametrize("recursive, kept", [(None, True), (0, True), ("", True), ("x", False)])
def test_recursive_is_a_truth_value(fs, store_root, recursive, kept):
    write_local(store_root, "d/f")
    if kept:
        with pytest.raises(OSError):
            fs.remove("d", recursive)
    else:
        assert fs.remove("d", recursive) is True
    assert (store_root / "d").exists() == kept


def test_rename(fs, store_root):
    write_local(store_root, "a", b"A")
    write_local(store_root, "b", b"B")
    assert fs.rename(src="a", dst="b") is True
    assert (store_root / "b").read_bytes() == b"A" and not (store_root / "a").exists()
    # A missing source never costs the destination.
    with pytest.raises(OSError):
        fs.rename("missing", "b")
    assert (store_root / "b").read_bytes() == b"A"
    with pytest.raises(TypeError, match="^Path must be a string$"):
        fs.rename("b", bytearray(b"c"))
    assert (store_root / "b").read_bytes() == b"A"


def test_chmod(fs, store_root):
    write_local(store_root, "f")
    assert fs.chmod("f", 0o755) is True
    assert fs.get_file_info("f").perm == 0o755
    assert fs.chmod("f", 420.9) is True
    assert fs.get_file_info("f").perm == 0o644
    with pytest.raises(OverflowError, match="^value too large to convert to int16_t$"):
        fs.chmod("f", 32768)
    with pytest.raises(TypeError, match="^an integer is required$"):
        fs.chmod("f", "755")
    with pytest.raises(TypeError, match=r"^chmod\(\) takes exactly 2 positional arguments \(1 given\)$"):
        fs.chmod("f")


def test_chown(fs, store_root):
    write_local(store_root, "f")
    before = fs.get_file_info("f")
    group = grp.getgrgid(os.getgid()).gr_name
    assert fs.chown("f") is True
    assert fs.chown("f", group=group) is True
    after = fs.get_file_info("f")
    assert (after.user, after.group) == (before.user, before.group)
    with pytest.raises(TypeError):
        fs.chown("f", owner=1)


@pytest.mark.parametrize("method, args", [
    ("get_file_info", ()), ("listdir", ()), ("exists", ()), ("mkdir", ()), ("remove", ()),
    ("rename", ("b",)), ("chmod", (0o644,)), ("chown", ()), ("open", ()),
])
def test_paths_must_be_text_or_bytes(fs, method, args):
    with pytest.raises(TypeError, match="^Path must be a string$"):
        getattr(fs, method)(bytearray(b"a"), *args)


def test_methods_refuse_a_foreign_self():
    with pytest.raises(TypeError, match="doesn't apply to a 'int' object"):
        _fs.FileSystem.exists(1, "p")
    with pytest.raises(TypeError, match="doesn't apply to a 'NoneType' object"):
        _fs.FileSystem.chmod(None, "p", 1)


# ---- threads -------------------------------------------------------------------

def test_a_slow_call_does_not_hold_other_threads(connect_fs, store_root):
    write_local(store_root, "f")
    slow = connect_fs({"vzo.test.delay.getFileStatus": "1500"})
    thread = threading.Thread(target=slow.get_file_info, args=("f",))
    thread.start()
    time.sleep(0.1)
    # Runs while the other thread waits in the store with the lock released.
    assert slow.exists("f") is True
    assert thread.is_alive()
    thread.join()


def test_threads_share_one_file_system(fs, store_root):
    errors = []

    def work(n):
        try:
            for i in range(20):
                fs.mkdir(f"t{n}/d{i}")
                assert fs.exists(f"t{n}/d{i}")
            assert len(fs.listdir(f"t{n}")) == 20
            assert fs.remove(f"t{n}") is True
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert list(store_root.iterdir()) == []
