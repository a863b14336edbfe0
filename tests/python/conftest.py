"""Fixtures: a temporary store root, connected file systems, fault injection."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# The tests exercise the installed package: the source folder `vedized/` of a
# checkout holds no compiled module, so keep it off the import path.
REPO = Path(__file__).resolve().parents[2]
sys.path[:] = [p for p in sys.path if Path(p or os.curdir).resolve() != REPO]

from vedized import _fs  # noqa: E402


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


def run_python(code, *flags):
    """Runs code in a fresh interpreter; returns the completed process."""
    return subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, cwd=str(Path(__file__).parent), timeout=120)


@pytest.fixture(scope="session")
def native_probe(tmp_path_factory):
    """A small compiled module that calls the classes' native method tables
    (tests/python/native_probe.pyx), built against the installed module."""
    import importlib.util
    import sysconfig

    build = tmp_path_factory.mktemp("native_probe")
    source = Path(__file__).with_name("native_probe.pyx")
    cpp = build / "native_probe.cpp"
    target = build / ("native_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run([sys.executable, "-m", "cython", "-3", "--cplus",
                    "-I", str(REPO / "vedized"), str(source), "-o", str(cpp)],
                   check=True, capture_output=True)
    subprocess.run(["g++", "-std=c++17", "-O0", "-w", "-shared", "-fPIC",
                    "-I", str(REPO / "include"),
                    "-I", sysconfig.get_paths()["include"],
                    str(cpp), "-o", str(target)],
                   check=True, capture_output=True)
    spec = importlib.util.spec_from_file_location("native_probe", target)
    probe = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(probe)
    return probe
