"""A pytest plugin for runs under AddressSanitizer (make test-python-asan).

The interpreter runs with leak detection on but no check at exit (its own
teardown leaves memory behind, and so do the compilers the tests start).
Once every test and fixture has finished, LeakSanitizer looks for memory
that nothing points to any more, within this process, while the interpreter
is still whole: a C++ object or a library handle of ours dropped without
being freed shows up there, with the stack that allocated it. The plugin
takes LeakSanitizer's report from the standard error it writes to and
prints it in the run's summary.

Each leak is marked with whose it is. A frame in our own files makes it
ours, and it fails the run: the package's folder (the module, the client
layer compiled into it, the storage library) or the run's temporary folder,
where the tests build their own compiled modules. LeakSanitizer itself gets
no suppressions, since a suppression drops a leak whose stack holds its name
in any frame, ours included. Of the other leaks:

- where the interpreter's code keeps its symbol table (a Python built from
  source), one whose stack holds a name that lsan.supp gives is the
  interpreter's, and passes; any other fails the run;
- where it does not (Debian's own python3 is stripped), the names of its
  static functions are lost, so the files decide: a leak with frames in the
  interpreter's code or its standard extension modules is the
  interpreter's, and passes; one with none is unknown, and fails. That
  needs stacks that go on through the interpreter's frames, which keep no
  frame pointer, so such a run unwinds each allocation by the unwind tables
  (fast_unwind_on_malloc=0, what `python lsan_check.py --unwind` prints for
  the interpreter running it), at a cost on every allocation and free; the
  processes the tests start never check for leaks and keep the fast
  unwinder.

A leak only of an object that the interpreter allocated and our code then
kept a reference to has no frame of ours on its stack: a stripped
interpreter's run takes it for the interpreter's.
"""

import ctypes
import gc
import os
import re
import struct
import sys
import sysconfig
import tempfile

import pytest

SLOW_UNWIND = "fast_unwind_on_malloc=0"
FAST_UNWIND = "fast_unwind_on_malloc=1"
# The settings the sanitizer reads at start-up; the second overrides the first.
SETTINGS = ("ASAN_OPTIONS", "LSAN_OPTIONS")
OURS, INTERPRETERS, UNKNOWN = "ours", "the interpreter's", "unknown"

# One leak of the report: its first line and its stack.
LEAK = re.compile(r"^(?:Direct|Indirect) leak of .*\n(?:[ \t]+#\d+ .*(?:\n|$))+", re.MULTILINE)
FRAME_PC = re.compile(r"^[ \t]+#\d+ 0x([0-9a-f]+)", re.MULTILINE)
FRAME_FUNCTION = re.compile(r"^[ \t]+#\d+ 0x[0-9a-f]+ in (\S+)", re.MULTILINE)
# The interpreter's own leaks, by a function name in their stacks.
KNOWN_LEAKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")

# The settings as the run was given them, before the processes the tests
# start get the fast unwinder: what a test that runs the check in a process
# of its own hands it.
GIVEN = {}
# A suppressions file among LeakSanitizer's settings.
SUPPRESSIONS = re.compile(r"(?:^|[:,\s])suppressions=")

_test_builds = []
_result = None


def _leak_check():
    # Present only when the sanitizer's runtime is loaded.
    return ctypes.CDLL(None).__lsan_do_recoverable_leak_check


def mapped_files():
    """The files mapped into this process, as (start, end, path) ranges."""
    ranges = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].startswith("/"):
                start, end = (int(address, 16) for address in fields[0].split("-"))
                ranges.append((start, end, fields[5].rstrip("\n")))
    return ranges


def file_at(address, ranges):
    return next((path for start, end, path in ranges if start <= address < end), None)


def interpreter_file():
    """The file that holds the interpreter's own code: its shared library
    where it is built with one, else its executable."""
    allocator = ctypes.cast(ctypes.pythonapi.PyObject_Malloc, ctypes.c_void_p).value
    return os.path.realpath(file_at(allocator, mapped_files()))


def has_symbol_table(path):
    """Whether an ELF file keeps its symbol table (a section of type
    SHT_SYMTAB), which names its static functions too; a stripped file keeps
    only its exported names."""
    with open(path, "rb") as elf:
        header = elf.read(64)
        (table_offset,) = struct.unpack_from("<Q", header, 0x28)
        entry_size, count = struct.unpack_from("<HH", header, 0x3A)
        elf.seek(table_offset)
        table = elf.read(entry_size * count)
    return any(struct.unpack_from("<I", table, i * entry_size + 4)[0] == 2 for i in range(count))


def interpreter_is_stripped():
    return not has_symbol_table(interpreter_file())


def slow_unwinding():
    """Whether the sanitizer was started with the slow unwinder: the last
    value given in its settings counts."""
    given = re.findall(r"\bfast_unwind_on_malloc=(\w+)",
                       " ".join(os.environ.get(name, "") for name in SETTINGS))
    return bool(given) and given[-1] in ("0", "false")


def _within(path, folders):
    return any(os.path.commonpath([path, folder]) == folder for folder in folders)


def known_leaks(path=KNOWN_LEAKS):
    """The function names that lsan.supp gives for the interpreter's leaks."""
    with open(path) as names:
        return [line.strip()[len("leak:"):] for line in names if line.startswith("leak:")]


def whose(stack, ranges, ours, interpreter, known=None):
    """OURS, INTERPRETERS or UNKNOWN for a leak's stack: ours by the files
    its frames lie in; then, given known names, the interpreter's when a
    frame's function holds one of them, else by the files."""
    files = {file_at(int(pc, 16), ranges) for pc in FRAME_PC.findall(stack)}
    files = {os.path.realpath(path) for path in files if path}
    if any(_within(path, ours) for path in files):
        return OURS
    if known is not None:
        functions = FRAME_FUNCTION.findall(stack)
        return INTERPRETERS if any(name in function for name in known
                                   for function in functions) else UNKNOWN
    if any(_within(path, interpreter) for path in files):
        return INTERPRETERS
    return UNKNOWN


def marked_leaks(report, ranges, ours, interpreter, known=None):
    """The leaks of a report, each as (whose it is, its text): ranges map
    addresses to files, ours and interpreter are folders or files, known
    names the interpreter's leaks (None: the files decide)."""
    return [(whose(leak.group(0), ranges, ours, interpreter, known), leak.group(0))
            for leak in LEAK.finditer(report)]


def run_leak_check():
    """LeakSanitizer's check: whether it found leaks, and the report it
    wrote to the standard error, taken from there."""
    sys.stdout.flush()
    sys.stderr.flush()
    with tempfile.TemporaryFile() as report:
        saved = os.dup(2)
        os.dup2(report.fileno(), 2)
        try:
            leaked = bool(_leak_check()())
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        report.seek(0)
        return leaked, report.read().decode(errors="replace")


def pytest_configure(config):
    # A suppression drops a leak whose stack holds its name in any frame,
    # ours included: the plugin judges each leak itself, and refuses to run
    # where LeakSanitizer would drop some first.
    if SUPPRESSIONS.search(os.environ.get("LSAN_OPTIONS", "")):
        raise pytest.UsageError(
            "lsan_check: LSAN_OPTIONS gives LeakSanitizer suppressions, which would let a "
            "leak of ours pass: the plugin judges each leak itself (lsan.supp names the "
            "interpreter's own)")
    # Without the runtime there is nothing to check; refuse rather than pass
    # unchecked. Likewise under a stripped interpreter whose stacks would
    # stop at its first frame, so that a leak of ours would look like its.
    try:
        _leak_check()
    except AttributeError:
        raise pytest.UsageError("lsan_check: the process does not run under "
                                "AddressSanitizer (LD_PRELOAD its runtime)")
    if interpreter_is_stripped() and not slow_unwinding():
        raise pytest.UsageError(
            "lsan_check: {} has no symbol table; run with LSAN_OPTIONS={} so that a leak's "
            "stack goes through it (`python {} --unwind` prints what this interpreter needs)"
            .format(interpreter_file(), SLOW_UNWIND, __file__))
    for name in SETTINGS:
        if name in os.environ:
            GIVEN[name] = os.environ[name]
            os.environ[name] = os.environ[name].replace(SLOW_UNWIND, FAST_UNWIND)


@pytest.fixture(autouse=True, scope="session")
def _lsan_check_test_builds(tmp_path_factory):
    # The tests build their own compiled modules below the run's temporary
    # folder: their frames count as ours.
    _test_builds.append(os.path.realpath(tmp_path_factory.getbasetemp()))


@pytest.hookimpl(tryfirst=True)
def pytest_sessionfinish(session, exitstatus):
    global _result
    gc.collect()
    leaked, report = run_leak_check()
    import vedized

    ranges = mapped_files()
    ours = [os.path.realpath(os.path.dirname(vedized.__file__))] + _test_builds
    interpreter = [interpreter_file()]
    if sysconfig.get_config_var("DESTSHARED"):
        interpreter.append(os.path.realpath(sysconfig.get_config_var("DESTSHARED")))
    stripped = interpreter_is_stripped()
    leaks = marked_leaks(report, ranges, ours, interpreter,
                         known=None if stripped else known_leaks())
    # Only the interpreter's own leaks pass; a report whose leaks cannot be
    # read fails.
    failed = leaked and (not leaks or any(verdict != INTERPRETERS for verdict, _ in leaks))
    _result = (failed, stripped, leaks, report)
    if failed:
        session.exitstatus = 1


def pytest_terminal_summary(terminalreporter):
    if _result is None:
        return
    failed, stripped, leaks, report = _result
    write = terminalreporter.write_line
    if leaks:
        for verdict, leak in leaks:
            write("lsan_check: a leak of {}:".format(verdict), red=verdict != INTERPRETERS)
            write(leak.rstrip("\n"))
    elif report:
        write(report.rstrip("\n"))
    interpreters = sum(verdict == INTERPRETERS for verdict, _ in leaks)
    if failed:
        write("lsan_check: FAILED: LeakSanitizer found leaks (above)", red=True)
    elif interpreters:
        told = ("by the files their stacks run through ({} has no symbol table)"
                .format(interpreter_file()) if stripped else "as lsan.supp names them")
        write("lsan_check: LeakSanitizer found no leak of ours, and {} of the interpreter's "
              "own (above), told {}".format(interpreters, told))
    else:
        write("lsan_check: LeakSanitizer found no leak")


if __name__ == "__main__":
    if sys.argv[1:] != ["--unwind"]:
        sys.exit("usage: python lsan_check.py --unwind   (prints the unwinder setting "
                 "that the leak check needs under this interpreter)")
    print(SLOW_UNWIND if interpreter_is_stripped() else FAST_UNWIND)
