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
# Each leak with whose it is: the stacks' frames are written the ways the
# sanitizer writes them (a function and its source, a module and its offset,
# or both).
LEAKS = [
    (OURS, "Direct leak of 40 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f2000000b22 in vzo_exists /src/store/metadata.cpp:523\n"
     "    #2 0x7f1000000d29 in existsOn /src/src/VzoFileSystem.cpp:109\n"),
    # A bytes object made by the module, allocated by the interpreter.
    (OURS, "Direct leak of 81 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x527e7e in PyBytes_FromStringAndSize (/opt/vzo-test/bin/python3.11+0x527e7e)\n"
     "    #2 0x7f10000055c6 in __pyx_f_3_fs_10FileSystem_exists /build/_fs.cpp:29949\n"
     "    #3 0x53acbb in PyObject_Vectorcall (/opt/vzo-test/bin/python3.11+0x53acbb)\n"),
    (OURS, "Indirect leak of 56 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f3000000771 in config_set(_object*) (/opt/vzo-test/pytest-7/native_probe0/"
     "native_probe.so+0x771)\n"),
    (INTERPRETERS, "Direct leak of 2384 byte(s) in 10 object(s) allocated from:\n" + MALLOC +
     "    #1 0x563d53  (/opt/vzo-test/bin/python3.11+0x563d53)\n"
     "    #2 0x5fd6df in PyFrame_GetBack (/opt/vzo-test/bin/python3.11+0x5fd6df)\n"),
    (INTERPRETERS, "Direct leak of 32 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f5000000010 in ffi_closure_alloc (/opt/vzo-test/lib/libffi.so.8+0x10)\n"
     "    #2 0x7f4000000010  (/opt/vzo-test/lib/python3.11/lib-dynload/_ctypes.cpython-311.so"
     "+0x10)\n"),
    (UNKNOWN, "Direct leak of 8 byte(s) in 1 object(s) allocated from:\n" + MALLOC +
     "    #1 0x7f6000000010 in speedup (/opt/vzo-test/venv/site/other/_speedups.so+0x10)\n"),
]


def test_each_leak_of_a_report_is_marked_by_the_files_its_stack_runs_through():
    report = ("=================================================================\n"
              "==77==ERROR: LeakSanitizer: detected memory leaks\n\n" +
              "\n".join(text for _, text in LEAKS) +
              "\n\nSUMMARY: AddressSanitizer: 2601 byte(s) leaked in 15 allocation(s).\n")
    marked = lsan_check.marked_leaks(report, RANGES, ours=[PACKAGE, TEST_BUILDS],
                                     interpreter=[INTERPRETER, STDLIB_MODULES])
    assert marked == [(verdict, text) for verdict, text in LEAKS]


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
