"""A pytest plugin for runs under AddressSanitizer (make test-python-asan).

The interpreter runs with leak detection on but no check at exit (its own
teardown leaves memory behind, and so do the compilers the tests start).
Once every test and fixture has finished, LeakSanitizer looks for memory
that nothing points to any more, within this process, while the interpreter
is still whole: a C++ object or a library handle of ours dropped without
being freed shows up there. Any leak fails the run.
"""

import ctypes
import gc


def pytest_configure(config):
    # Without the sanitizer's runtime there is nothing to check; refuse
    # rather than pass unchecked.
    try:
        ctypes.CDLL(None).__lsan_do_recoverable_leak_check
    except AttributeError:
        raise RuntimeError("lsan_check: the process does not run under AddressSanitizer "
                           "(LD_PRELOAD its runtime)")


def pytest_sessionfinish(session, exitstatus):
    gc.collect()
    leaked = ctypes.CDLL(None).__lsan_do_recoverable_leak_check()
    if leaked:
        session.exitstatus = 1
        print("\nlsan_check: LeakSanitizer found leaks (report above)")
