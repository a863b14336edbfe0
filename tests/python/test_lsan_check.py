"""The leak check of the AddressSanitizer run (tests/plugins/lsan_check.py,
on the path of every make test run): how it tells a stripped interpreter,
and whose it takes each leak of a report, as LeakSanitizer prints one, to
be."""

import os
import shutil
import subprocess
import sys

import pytest

import lsan_check
from conftest import sanitized
from lsan_check import INTERPRETERS, OURS, UNKNOWN

# Where the files lie in an imagined process.
INTERPRETER = "/opt/vzo-test/bin/python3.11"
STDLIB_MODULES = "/opt/vzo-test/lib/python3.11/lib-dynload"
PACKAGE = "/opt/vzo-test/site/vedized"
TEST_BUILDS = "/opt/vzo-test/pytest-7"
RANGES = [
    (0x400000, 0x900000, INTERPRETER),
    (0x7f0000000000, 0x7f0000100000, "/opt/vzo-test/gcc/libasan.so.8"),
    (0x7f1000000000, 0x7f1000100000, PACKAGE + "/_fs.cpython-311-x86_64-linux-gnu.so"),
    (0x7f2000000000, 0x7f2000100000, PACKAGE + "/libvorzosdk_python.so"),
    (0x7f3000000000, 0x7f3000100000, TEST_BUILDS + "/native_probe0/native_probe.so"),
    (0x7f4000000000, 0x7f4000100000, STDLIB_MODULES + "/_ctypes.cpython-311.so"),
    (0x7f5000000000, 0x7f5000100000, "/opt/vzo-test/lib/libffi.so.8"),
    (0x7f6000000000, 0x7f6000100000, "/opt/vzo-test/venv/site/other/_speedups.so"),
]

MALLOC = "    #0 0x7f00000089cf in __interceptor_malloc asan_malloc_linux.cpp:69\n"
PYTHON = "(/opt/vzo-test/bin/python3.11+0x{:x})"
# Each leak with whose it is, as a stripped interpreter's run tells it (by
# the files alone) and as a run under a Python with its symbol table does
# (by lsan.supp's names, unless a frame is ours). The stacks' frames are
# written the ways the sanitizer writes them (a function and its source, a
# module and its offset, or both).
LEAKS = [
    ((OURS, OURS), "Direct leak of 40 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f2000000b22 in vzo_exists /src/store/metadata.cpp:523\n"
     "    #2 0x7f1000000d29 in existsOn /src/src/VzoFileSystem.cpp:109\n"),
    # A bytes object made by the module, allocated by the interpreter.
    ((OURS, OURS), "Direct leak of 81 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x527e7e in PyBytes_FromStringAndSize " + PYTHON.format(0x527e7e) + "\n"
     "    #2 0x7f10000055c6 in __pyx_f_3_fs_10FileSystem_exists /build/_fs.cpp:29949\n"
     "    #3 0x53acbb in PyObject_Vectorcall " + PYTHON.format(0x53acbb) + "\n"),
    # A tuple the module made and kept: the allocator's name is lsan.supp's.
    ((OURS, OURS), "Direct leak of 64 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x507300 in _PyObject_GC_NewVar " + PYTHON.format(0x507300) + "\n"
     "    #2 0x7f10000061a0 in __pyx_f_3_fs_10FileSystem_listdir /build/_fs.cpp:30110\n"),
    # Memory the module kept while it was imported, under the interpreter's
    # PyModule_ExecDef, a name of lsan.supp's.
    ((OURS, OURS), "Direct leak of 7777 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f1000000e10 in __pyx_pymod_exec__fs /build/_fs.cpp:41002\n"
     "    #2 0x55a960 in PyModule_ExecDef " + PYTHON.format(0x55a960) + "\n"),
    ((OURS, OURS), "Indirect leak of 56 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f3000000771 in config_set(_object*) (/opt/vzo-test/pytest-7/native_probe0/"
     "native_probe.so+0x771)\n"),
    # The interpreter's own: a module's state block lost on a second import,
    # and frame objects.
    ((INTERPRETERS, INTERPRETERS), "Direct leak of 1 byte(s) in 1 object(s) allocated from:\n" +
     MALLOC + "    #1 0x55a9c4 in PyModule_ExecDef " + PYTHON.format(0x55a9c4) + "\n"),
    ((INTERPRETERS, INTERPRETERS), "Direct leak of 2384 byte(s) in 10 object(s) allocated "
     "from:\n" + MALLOC + "    #1 0x507300 in _PyObject_GC_NewVar " + PYTHON.format(0x507300) +
     "\n    #2 0x5fd6df in PyFrame_GetBack " + PYTHON.format(0x5fd6df) + "\n"),
    # The interpreter's by its files, but named nowhere.
    ((INTERPRETERS, UNKNOWN), "Direct leak of 32 byte(s) in 1 object(s) allocated from:\n" +
     MALLOC + "    #1 0x7f5000000010 in ffi_closure_alloc (/opt/vzo-test/lib/libffi.so.8+0x10)\n"
     "    #2 0x7f4000000010  (/opt/vzo-test/lib/python3.11/lib-dynload/_ctypes.cpython-311.so"
     "+0x10)\n"),
    ((UNKNOWN, UNKNOWN), "Direct leak of 8 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f6000000010 in speedup (/opt/vzo-test/venv/site/other/_speedups.so+0x10)\n"),
]


@pytest.mark.parametrize("known", [None, lsan_check.known_leaks()],
                         ids=["stripped: by the files", "with symbols: by lsan.supp's names"])
def test_each_leak_of_a_report_is_marked_ours_by_its_files_then_the_interpreters(known):
    report = ("=================================================================\n"
              "==77==ERROR: LeakSanitizer: detected memory leaks\n\n" +
              "\n".join(text for _, text in LEAKS) +
              "\n\nSUMMARY: AddressSanitizer: 10443 byte(s) leaked in 18 allocation(s).\n")
    marked = lsan_check.marked_leaks(report, RANGES, ours=[PACKAGE, TEST_BUILDS],
                                     interpreter=[INTERPRETER, STDLIB_MODULES], known=known)
    mode = 0 if known is None else 1
    assert marked == [(verdicts[mode], text) for verdicts, text in LEAKS]


def test_a_folder_only_named_like_ours_is_not_ours():
    beside = PACKAGE + "-old/libvorzosdk_python.so"
    leak = ("Direct leak of 40 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
            "    #1 0x7f7000000b22 in vzo_exists (" + beside + "+0xb22)\n")
    ranges = RANGES + [(0x7f7000000000, 0x7f7000100000, beside)]
    assert lsan_check.whose(leak, ranges, [PACKAGE], [INTERPRETER]) == UNKNOWN


@pytest.mark.skipif(not shutil.which("strip"), reason="needs strip (binutils)")
def test_a_stripped_object_is_told_from_one_with_its_symbol_table(tmp_path):
    source = tmp_path / "f.cpp"
    source.write_text("static int hidden(int x) { return x + 1; }\n"
                      "int shown(int x) { return hidden(x); }\n")
    built = tmp_path / "f.so"
    subprocess.run([os.environ.get("CXX", "g++"), "-shared", "-fPIC", "-o", built, source],
                   check=True)
    stripped = tmp_path / "f-stripped.so"
    subprocess.run(["strip", "-o", stripped, built], check=True)
    assert lsan_check.has_symbol_table(built)
    assert not lsan_check.has_symbol_table(stripped)


def test_the_interpreters_code_is_found_in_its_executable_or_its_library():
    found = lsan_check.interpreter_file()
    assert found == os.path.realpath(sys.executable) or (
        os.path.basename(found).startswith("libpython") and os.path.isfile(found))


# A module that keeps, or leaks, memory it allocates while it is imported:
# its exec slot runs inside the interpreter's PyModule_ExecDef.
PLANTED = r"""
#include <Python.h>
#include <stdlib.h>

static void* kept;

static int exec_planted(PyObject* module) {
    char* block = malloc(7777);
    if (block == NULL) return -1;
    block[0] = 1;
    if (!LEAK) kept = block;
    return 0;
}

static PyModuleDef_Slot slots[] = {{Py_mod_exec, exec_planted}, {0, NULL}};
static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "planted", NULL, 0, NULL, slots};

PyMODINIT_FUNC PyInit_planted(void) { return PyModuleDef_Init(&definition); }
"""

# The run's one test: it builds the module below its own temporary folder,
# where the tests build their own compiled modules, and imports it.
IMPORTING = """
import importlib.util, os, subprocess, sys, sysconfig

def test_import(tmp_path):
    source = tmp_path / "planted.c"
    source.write_text({source!r})
    target = tmp_path / ("planted" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run([os.environ.get("CC", "gcc"), "-shared", "-fPIC", "-O0",
                    "-fno-omit-frame-pointer", "-DLEAK={leak}",
                    "-I", sysconfig.get_paths()["include"], str(source), "-o", str(target)],
                   check=True)
    spec = importlib.util.spec_from_file_location("planted", target)
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
"""


@pytest.mark.skipif(not sanitized("asan"),
                    reason="runs under make test-python-asan, with LeakSanitizer's runtime")
@pytest.mark.parametrize("leak", [1, 0], ids=["leaked at import", "kept"])
def test_a_leak_at_import_fails_the_run(tmp_path, leak):
    # A suppression by the name of a frame matches any frame of a stack, so
    # one naming PyModule_ExecDef, under which every module is imported, let
    # such a leak pass.
    test = tmp_path / "test_planted.py"
    test.write_text(IMPORTING.format(source=PLANTED, leak=leak))
    # The run starts with the sanitizer's settings that make test gave this
    # one (the plugin gave this run's children the fast unwinder), and
    # without the variables this run's pytest set. pytest keeps an inherited
    # PYTEST_VERSION in a local variable for the whole run, and a Python 3.11
    # frame lives where LeakSanitizer does not look. Installed plugins are
    # not loaded: under the slow unwinder they take half a minute to start.
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTEST_VERSION", "PYTEST_CURRENT_TEST")}
    env["PYTEST_DISABLE_PLUGIN_AUTOLOAD"] = "1"
    env.update(lsan_check.GIVEN)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "lsan_check",
                           "-p", "no:cacheprovider", str(test)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    if leak:
        assert done.returncode == 1, done.stdout + done.stderr
        assert "lsan_check: a leak of ours:\nDirect leak of 7777 byte(s)" in done.stdout
        assert "lsan_check: FAILED" in done.stdout
    else:
        assert done.returncode == 0, done.stdout + done.stderr
        assert "7777 byte" not in done.stdout


def test_the_check_refuses_to_run_where_leaksanitizer_is_given_suppressions(tmp_path):
    # They would drop a leak whose stack holds a suppressed name in any
    # frame, ours included (PyModule_ExecDef is under every import).
    test = tmp_path / "test_nothing.py"
    test.write_text("def test_nothing():\n    pass\n")
    plugins = os.path.dirname(os.path.abspath(lsan_check.__file__))
    env = dict(os.environ, PYTEST_DISABLE_PLUGIN_AUTOLOAD="1",
               PYTHONPATH=os.pathsep.join([plugins, os.environ.get("PYTHONPATH", "")]))
    env["LSAN_OPTIONS"] = "suppressions={}:print_suppressions=0:{}".format(
        lsan_check.KNOWN_LEAKS, lsan_check.FAST_UNWIND)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "lsan_check",
                           "-p", "no:cacheprovider", str(test)],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == pytest.ExitCode.USAGE_ERROR, done.stdout + done.stderr
    assert "lsan_check: LSAN_OPTIONS gives LeakSanitizer suppressions" in done.stderr
