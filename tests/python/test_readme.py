"""What the README tells a user, checked against the installed package, so
that the two cannot drift apart: its Python examples run as written, and its
table of what each call raises holds row by row."""

import ast
import io
import itertools
import re

import pytest

from conftest import REPO, run_python
from vedized import _fs

README = (REPO / "README.md").read_text(encoding="utf-8")

HEADING = "## What each call raises"
# Stands in a message for the system's own words.
SYSTEM_TEXT = "<system text>"
EXAMPLES = re.findall(r"^```python\n(.*?)^```$", README, re.MULTILINE | re.DOTALL)


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda e: e.splitlines()[0])
def test_each_python_example_runs_as_written(example, tmp_path, monkeypatch):
    # The examples make their stores with tempfile: here, below tmp_path.
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    done = run_python(example)
    assert done.returncode == 0, done.stderr
    # An example that ends with a comment shows there what it prints.
    last = example.rstrip().splitlines()[-1]
    if last.startswith("# "):
        assert done.stdout.splitlines()[-1] == last[2:]


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def code(cell):
    """The text of a cell written as code, between backticks."""
    assert cell.startswith("`") and cell.endswith("`"), cell
    return cell[1:-1]


def table_rows():
    """The rows of the first table after the heading, by column name."""
    after = README.split(HEADING, 1)[1].splitlines()
    table = list(itertools.takewhile(
        lambda line: line.startswith("|"),
        itertools.dropwhile(lambda line: not line.startswith("|"), after)))
    header = cells(table[0])
    return [dict(zip(header, cells(line))) for line in table[2:]]


def argument_pattern(cell):
    """A regular expression for the argument a row gives, and its type: a
    str or bytes literal in which SYSTEM_TEXT stands for any text."""
    literal = ast.literal_eval(code(cell))
    placeholder = SYSTEM_TEXT if isinstance(literal, str) else SYSTEM_TEXT.encode()
    anything = ".+" if isinstance(literal, str) else b".+"
    return anything.join(map(re.escape, literal.split(placeholder))), type(literal)


@pytest.fixture
def names(fs, uri):
    """What the table's calls refer to."""
    fs.mkdir("d")
    with fs.open("d/f", "wb") as f:
        f.write(b"data")
    closed = fs.open("d/f")
    closed.close()
    names = {"_fs": _fs, "io": io, "fs": fs, "uri": uri,
             "r": fs.open("d/f"), "w": fs.open("d/w", "wb"), "c": closed}
    yield names
    names["r"].close()
    names["w"].close()


ROWS = table_rows()


@pytest.mark.parametrize("row", ROWS, ids=[code(row["call"]) for row in ROWS])
def test_each_call_raises_what_the_readme_says(names, row):
    expected = eval(code(row["raises"]), {"io": io})
    with pytest.raises(BaseException) as raised:
        eval(code(row["call"]), names)
    assert type(raised.value) is expected
    if row["argument"] == "none":
        assert raised.value.args == ()
        return
    (argument,) = raised.value.args
    pattern, kind = argument_pattern(row["argument"])
    assert type(argument) is kind and re.fullmatch(pattern, argument, re.DOTALL), argument
