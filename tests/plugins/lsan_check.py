"""A pytest plugin for runs under AddressSanitizer (make test-python-asan).

The interpreter runs with leak detection on but no check at exit (its own
teardown leaves memory behind, and so do the compilers the tests start).
Once every test and fixture has finished, LeakSanitizer looks for memory
that nothing points to any more, within this process, while the interpreter
is still whole: a C++ object or a library handle of ours dropped without
being freed shows up there, with the stack that allocated it. Any leak fails
the run.
"""

import ctypes
import gc

import pytest

_leaked = None


def _leak_check():
    # Present only when the sanitizer's runtime is loaded.
    return ctypes.CDLL(None).__lsan_do_recoverable_leak_check


def pytest_configure(config):
    # Without the runtime there is nothing to check; refuse rather than pass
    # unchecked.
    try:
        _leak_check()
    except AttributeError:
        raise pytest.UsageError("lsan_check: the process does not run under "
                                "AddressSanitizer (LD_PRELOAD its runtime)")


@pytest.hookimpl(tryfirst=True)
def pytest_sessionfinish(session, exitstatus):
    global _leaked
    gc.collect()
    _leaked = bool(_leak_check()())
    if _leaked:
        session.exitstatus = 1


def pytest_terminal_summary(terminalreporter):
    if _leaked:
        terminalreporter.write_line("lsan_check: FAILED: LeakSanitizer found leaks "
                                    "(its report is above)", red=True)
    elif _leaked is not None:
        terminalreporter.write_line("lsan_check: LeakSanitizer found no leak")
