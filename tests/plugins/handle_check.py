"""A pytest plugin: the whole run under the local store's live handle counts
(tests/python/handle_counts.py).

Each test runs between two readings of the counts; the tests after which
more handles were live than before, even once garbage is collected, are
named at the end of the run. The run fails when, at its end, any count differs
from what it was before the first test: a handle that nothing can free.
"""

import gc

import pytest

_start = None
_grown = []
_leaked = {}


def _counts(settle):
    # Imported late: the module is importable once the tests' conftest has
    # set the path up.
    from handle_counts import live_handle_counts

    if settle:
        gc.collect()
    return live_handle_counts()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    global _start
    if _start is None:
        _start = _counts(settle=True)
    before = _counts(settle=False)
    yield
    # Collecting garbage after every test would double the run's time; it is
    # done only when some count has grown, to see whether it stays so.
    after = _counts(settle=False)
    if any(after[kind] > before[kind] for kind in after):
        after = _counts(settle=True)
    grown = {kind: after[kind] - before[kind] for kind in after if after[kind] > before[kind]}
    if grown:
        _grown.append((item.nodeid, grown))


@pytest.hookimpl(tryfirst=True)
def pytest_sessionfinish(session, exitstatus):
    if _start is None:
        return
    end = _counts(settle=True)
    _leaked.update({kind: end[kind] - _start[kind] for kind in end if end[kind] != _start[kind]})
    if _leaked:
        session.exitstatus = 1


def pytest_terminal_summary(terminalreporter):
    if _start is None:
        return
    write = terminalreporter.write_line
    for nodeid, grown in _grown:
        write("handle_check: {} left live {}".format(nodeid, grown))
    if _leaked:
        write("handle_check: FAILED: live handles at the end differ from the start: {}"
              .format(_leaked), red=True)
    else:
        write("handle_check: every library handle was freed")
