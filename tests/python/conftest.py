"""Fixtures: a temporary store root, connected file systems, fault injection."""

import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from vedized import _fs

# The checkout the tests belong to.
REPO = Path(__file__).resolve().parents[2]


@pytest.fixture
def store_root(tmp_path):
    """An empty directory that serves as the store's root."""
    root = tmp_path / "store"
    root.mkdir()
    return root


@pytest.fixture
def uri(store_root):
    return "file://" + str(store_root)


@pytest.fixture
def make_config():
    """Builds a Config from entries; values may be text or bytes."""

    def make(entries=None):
        config = _fs.Config()
        for key, value in (entries or {}).items():
            config.set(key, value)
        return config

    return make


@pytest.fixture
def connect_fs(uri, make_config):
    """Connects a FileSystem to the store, with optional config entries
    (fault injection keys among them)."""

    def connect(entries=None, user="tester"):
        return _fs.connect(uri, user, make_config(entries))

    return connect


@pytest.fixture
def fs(connect_fs):
    """A FileSystem connected to an empty store."""
    return connect_fs()


def snapshot_tree(root):
    """Every entry below root (links not followed) with its kind, owner,
    permission bits, modification time and content or link target."""
    entries = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(directory, name)
            info = path.lstat()
            if path.is_symlink():
                content = os.readlink(path)
            elif path.is_file():
                content = path.read_bytes()
            else:
                content = None
            entries[str(path.relative_to(root))] = (
                info.st_mode, info.st_uid, info.st_gid, info.st_mtime_ns, content)
    return entries


def os_thread_ids():
    """The ids of the process's threads, as the system lists them: threads
    started natively, which the threading module does not know, included."""
    return set(os.listdir("/proc/self/task"))


def threads_left(before):
    """The threads listed now and not in before. The system goes on listing
    a thread for a moment after it was joined, so those get a second to
    leave the list."""
    deadline = time.monotonic() + 1
    while (left := os_thread_ids() - before) and time.monotonic() < deadline:
        time.sleep(0.001)
    return left


def sanitized(*runtimes):
    """Whether the process runs under one of the given sanitizers' runtimes
    ("asan", "tsan"; any of them when none is given), preloaded as the
    sanitized test runs do."""
    preloaded = os.environ.get("LD_PRELOAD", "")
    return any(name in preloaded for name in runtimes or ("asan", "tsan"))


@pytest.fixture
def no_thread_outlives_a_transfer():
    """Fails the test when a thread started during it is still there after
    it, as a transfer's writer would be."""
    before = os_thread_ids()
    yield
    assert not threads_left(before)


# What a child runs before it imports the module to leave it without the
# interpreter's own thread start, as a tool that replaces it would: the
# module sees that the start is not genuine and never calls it, and its
# transfers write each chunk on the calling thread. The threading module,
# imported first, keeps the genuine start for the child's own threads.
REPLACED_THREAD_START = """
import threading, _thread

def start_new_thread(function, args, kwargs={}):
    raise RuntimeError("can't start new thread")

_thread.start_new_thread = start_new_thread
"""


def run_python(code, *flags, timeout=120):
    """Runs code in a fresh interpreter; returns the completed process. A
    hang fails the test after timeout seconds, with what the child printed."""
    try:
        return subprocess.run(
            [sys.executable, *flags, "-c", textwrap.dedent(code)],
            capture_output=True, text=True, cwd=str(Path(__file__).parent), timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the child hung: {expired.stdout!r} {expired.stderr!r}")


def run_build_step(command, what):
    """Runs one step of a test build; on failure the test fails with the
    command and everything it printed."""
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.fail("%s failed (exit %d): %s\n%s%s" % (
            what, done.returncode, " ".join(map(str, command)), done.stdout, done.stderr),
            pytrace=False)


def build_extension(source, build, link_module=False):
    """Compiles a Cython source into an extension module as another compiled
    module would: against the installed package alone, with the folder of
    vedized.get_include() given to Cython and to the C++ compiler. With
    link_module the result also links the module's shared object, which
    exports the client classes, and finds it through its run path. Returns
    the path of the built module."""
    import sysconfig

    import vedized

    include = vedized.get_include()
    source = Path(source)
    cpp = build / (source.stem + ".cpp")
    target = build / (source.stem + sysconfig.get_config_var("EXT_SUFFIX"))
    run_build_step([sys.executable, "-m", "cython", "-3", "--cplus", "-I", include,
                    source, "-o", cpp], "cythonizing " + source.name)
    command = [os.environ.get("CXX", "g++"), "-std=c++17", "-O0", "-w", "-shared", "-fPIC",
               "-I", include, "-I", sysconfig.get_paths()["include"], cpp, "-o", target]
    if link_module:
        module = Path(_fs.__file__)
        command += ["-L", module.parent, "-l:" + module.name,
                    "-Wl,-rpath," + str(module.parent)]
    run_build_step(command, "compiling " + source.name)
    return target


def load_extension(path):
    """Imports a built extension module from its file."""
    import importlib.util

    spec = importlib.util.spec_from_file_location(Path(path).name.split(".")[0], path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def native_probe(tmp_path_factory):
    """A small compiled module that calls the classes' native method tables
    (tests/python/native_probe.pyx), built against the installed package."""
    build = tmp_path_factory.mktemp("native_probe")
    return load_extension(
        build_extension(Path(__file__).with_name("native_probe.pyx"), build))


@pytest.fixture
def sigint_handled():
    """SIGINT raises KeyboardInterrupt for the test's duration, whatever the
    run inherited. A shell without job control starts a background job
    (`make test > log &` in a script, `nohup make test &`) with SIGINT
    ignored, and Python then installs no handler for it, so that
    _thread.interrupt_main() and a SIGINT sent do nothing."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)
