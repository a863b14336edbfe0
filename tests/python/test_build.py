"""The installed shared objects: run path and symbol versions."""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

from vedized import _fs

PACKAGE = Path(_fs.__file__).parent

pytestmark = pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf missing")


def readelf(*args):
    return subprocess.run(["readelf", *args], capture_output=True, text=True,
                          check=True).stdout


def test_module_finds_the_library_through_its_own_folder():
    (module,) = PACKAGE.glob("_fs*.so")
    runpath = re.findall(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", readelf("-d", str(module)))
    assert runpath == ["$ORIGIN/"]
    assert "libvorzosdk_python.so" in readelf("-d", str(module))


def test_every_exported_library_function_carries_the_version():
    library = PACKAGE / "libvorzosdk_python.so"
    exported = {}
    for line in readelf("--dyn-syms", "-W", str(library)).splitlines():
        fields = line.split()
        # Defined symbols only (an index, not UND), named vzo_*.
        if len(fields) >= 8 and fields[6] != "UND" and fields[7].startswith("vzo_"):
            name, _, version = fields[7].partition("@")
            exported[name] = version.lstrip("@")
    assert "vzo_createStore" in exported and "vzo_init" in exported
    unversioned = {name: v for name, v in exported.items() if v != "LIBVORZOSDK_PYTHON_1.0"}
    assert unversioned == {}
