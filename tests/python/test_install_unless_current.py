"""make test's installs are skipped only while they are current
(tests/install_unless_current.py): the script runs twice around one change,
with an install played by a command that leaves a distribution in the
target folder and counts its runs."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import REPO

INSTALL = r"""
import pathlib, sys
site = pathlib.Path(sys.argv[1])
info = site / "demo-1.0.dist-info"
info.mkdir(parents=True, exist_ok=True)
(info / "METADATA").write_text("Metadata-Version: 2.1\nName: demo\nVersion: 1.0\n")
(info / "RECORD").write_text("demo.py,,\ndemo-1.0.dist-info/METADATA,,\n")
(site / "demo.py").write_text("VALUE = 1\n")
with open("runs", "a") as runs:
    runs.write("run\n")
sys.exit(int(sys.argv[2]))
"""


SCRIPT = REPO / "tests" / "install_unless_current.py"


def _script_module():
    import importlib.util

    spec = importlib.util.spec_from_file_location("install_unless_current", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# What the build reads from the environment, as the script lists it; each
# run starts without them.
BUILD_SETTINGS = _script_module().BUILD_SETTINGS


def install(folder, python=sys.executable, command=INSTALL, status=0, env=None):
    """Runs the script in folder, as make test does, with the environment's
    build settings replaced by env; returns what it said. make test runs it
    without a sanitizer's runtime preloaded (under ThreadSanitizer's, the
    shell that a compiler's script runs in crashes)."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in BUILD_SETTINGS and not name.startswith("SKBUILD_")
                   and name != "LD_PRELOAD"}
    environment.update(env or {})
    done = subprocess.run(
        [python, str(SCRIPT), "--target", "site",
         "--doing", "installing", "--current", "current", "pyproject.toml", "src", "--",
         python, "-c", command, "site", str(status)],
        cwd=folder, capture_output=True, text=True, timeout=60, env=environment)
    assert done.returncode == status, done.stderr
    return done.stdout.strip()


def runs(folder):
    return (folder / "runs").read_text().count("run")


@pytest.fixture
def checkout(tmp_path):
    (tmp_path / "src" / "inner").mkdir(parents=True)
    (tmp_path / "src" / "inner" / "code.cpp").write_text("int f() { return 1; }\n")
    (tmp_path / "pyproject.toml").write_text("[project]\n")
    return tmp_path


def edit_keeping_time(checkout):
    path = checkout / "src" / "inner" / "code.cpp"
    times = os.stat(path)
    path.write_text("int f() { return 2; }\n")
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


def make_target_again(checkout):
    shutil.rmtree(checkout / "site")
    (checkout / "site").mkdir()


def add_distribution(checkout):
    info = checkout / "site" / "other-2.0.dist-info"
    info.mkdir()
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: other\nVersion: 2.0\n")


# A change between two runs, and whether the second installs again.
CHANGES = {
    "nothing": (lambda checkout: None, False),
    "a source touched": (
        lambda checkout: os.utime(checkout / "src" / "inner" / "code.cpp", ns=(10**9, 10**9)),
        True),
    "a source edited, its time kept": (edit_keeping_time, True),
    "a source added": (lambda checkout: (checkout / "src" / "new.h").write_text(""), True),
    "a source named alone removed": (lambda checkout: (checkout / "pyproject.toml").unlink(),
                                     True),
    "an installed file changed": (
        lambda checkout: (checkout / "site" / "demo.py").write_text("VALUE = 22\n"), True),
    "the target made again, empty": (make_target_again, True),
    "a distribution added beside it": (add_distribution, True),
}


@pytest.mark.parametrize("change", CHANGES)
def test_an_install_is_skipped_only_while_nothing_it_depends_on_changed(checkout, change):
    make_change, installs_again = CHANGES[change]
    assert install(checkout) == "installing"
    make_change(checkout)
    assert install(checkout) == ("installing" if installs_again else "current")
    assert runs(checkout) == 1 + installs_again
    # Once made again, the install is current.
    assert install(checkout) == "current"


# The build's settings in the environment of two runs; the second installs
# again.
SETTINGS_CHANGES = {
    "CMAKE_ARGS given": ({}, {"CMAKE_ARGS": "-DVZO_SANITIZE=address"}),
    "CXXFLAGS changed": ({"CXXFLAGS": "-O1"}, {"CXXFLAGS": "-O2"}),
    "LDFLAGS removed": ({"LDFLAGS": "-Wl,-O1"}, {}),
    "a SKBUILD_ setting given": ({}, {"SKBUILD_CMAKE_BUILD_TYPE": "Debug"}),
}


@pytest.mark.parametrize("first, second", SETTINGS_CHANGES.values(), ids=SETTINGS_CHANGES)
def test_a_change_of_the_builds_settings_installs_again(checkout, first, second):
    assert install(checkout, env=first) == "installing"
    assert install(checkout, env=first) == "current"
    assert install(checkout, env=second) == "installing"
    assert install(checkout, env=second) == "current"
    assert runs(checkout) == 2


@pytest.mark.parametrize("found", ["named by CXX", "first on the path"])
def test_a_compiler_of_another_version_installs_again(checkout, found):
    folder = checkout / "compilers"
    folder.mkdir()
    compiler = folder / "c++"
    env = ({"CXX": str(compiler)} if found == "named by CXX" else
           {"PATH": f"{folder}{os.pathsep}{os.environ['PATH']}"})

    def release(version):
        compiler.write_text(f"#!/bin/sh\necho 'c++ (Debian {version}) {version}'\n")
        compiler.chmod(0o755)

    release("12.2.0-14")
    assert install(checkout, env=env) == "installing"
    assert install(checkout, env=env) == "current"
    release("12.2.0-15")
    assert install(checkout, env=env) == "installing"
    assert runs(checkout) == 2


@pytest.mark.parametrize("other", ["environment", "command"])
def test_another_environment_or_command_installs_again(checkout, other):
    assert install(checkout) == "installing"
    if other == "environment":
        # A virtual environment of the same interpreter: the same executable
        # behind another prefix.
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(checkout / "venv")],
                       check=True, timeout=60)
        second = install(checkout, python=str(checkout / "venv" / "bin" / "python"))
    else:
        second = install(checkout, command=INSTALL + "# another command\n")
    assert second == "installing"
    assert runs(checkout) == 2


def test_a_failed_install_is_made_again(checkout):
    assert install(checkout, status=3) == "installing"
    assert install(checkout) == "installing"
    assert install(checkout) == "current"
    assert runs(checkout) == 2
