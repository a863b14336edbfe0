"""What the README and the documents under docs/ tell a user, checked against
the installed package, so that they cannot drift apart: their Python
examples run as written, the README's table of what each call raises holds
row by row, its API tables give the type stub's signatures (which
test_build.py holds to the module's), and every link between them leads to
a document and a heading that exist."""

import ast
import inspect
import io
import itertools
import re

import pytest

from conftest import REPO, run_python
from test_build import defined_names, stub_class, stub_parameters, stub_tree
from vedized import _fs

DOCUMENTS = {path.relative_to(REPO).as_posix(): path.read_text(encoding="utf-8")
             for path in [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]}
README = DOCUMENTS["README.md"]

HEADING = "## What each call raises"
# Stands in a message for the system's own words.
SYSTEM_TEXT = "<system text>"
EXAMPLES = [(name, example) for name, text in DOCUMENTS.items()
            for example in re.findall(r"^```python\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)]


@pytest.mark.parametrize("example", [example for _, example in EXAMPLES],
                         ids=["%s: %s" % (name, e.splitlines()[0]) for name, e in EXAMPLES])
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


def tables(text):
    """Every table of a Markdown text, in order: its rows by column name."""
    found = []
    for is_table, lines in itertools.groupby(text.splitlines(), lambda line: line.startswith("|")):
        if is_table:
            header, _, *rows = lines
            found.append([dict(zip(cells(header), cells(row))) for row in rows])
    return found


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


# The rows of the first table after the heading.
ROWS = tables(README.split(HEADING, 1)[1])[0]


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


# ---- the API tables ----------------------------------------------------------

# The name an API table writes before a member, and the stub class the member
# belongs to (None: the module itself).
OWNERS = {"_fs": None, "config": "Config", "fs": "FileSystem", "f": "FileStream",
          "info": "FileInfo"}


def api_entries():
    """Every entry of the README's API tables (those with a "signature"
    column): the code it writes, such as `fs.remove(path, recursive=True)`
    or `f.closed`, whatever the number of entries in a cell."""
    return [entry for table in tables(README) for row in table if "signature" in row
            for entry in re.findall(r"`([^`]+)`", row["signature"])]


def stub_member(owner, name):
    """The stub's one definition of a member of a class, or of the module."""
    body = stub_tree().body if OWNERS[owner] is None else stub_class(OWNERS[owner]).body
    (definition,) = defined_names(body).get(name, [None])
    return definition


def is_property(definition):
    return any(ast.unparse(decorator) == "property" for decorator in definition.decorator_list)


@pytest.mark.parametrize("entry", api_entries())
def test_each_api_entry_is_the_stubs(entry):
    node = ast.parse(entry, mode="eval").body
    target = node.func if isinstance(node, ast.Call) else node
    assert (isinstance(target, ast.Attribute) and isinstance(target.value, ast.Name)
            and target.value.id in OWNERS), entry
    definition = stub_member(target.value.id, target.attr)
    assert isinstance(definition, ast.FunctionDef), "no such function or method in the stub"
    if not isinstance(node, ast.Call):
        assert is_property(definition), "a method, written without its call"
        return
    assert not is_property(definition), "a property, written as a call"
    # Written as a call: the required parameters by name, then each one
    # with a default as name=default.
    plain = inspect.Parameter.POSITIONAL_OR_KEYWORD
    written = [(arg.id, plain, inspect.Parameter.empty) for arg in node.args]
    written += [(keyword.arg, plain, ast.literal_eval(keyword.value)) for keyword in node.keywords]
    stubbed = stub_parameters(definition)
    if OWNERS[target.value.id] is not None:
        stubbed = stubbed[1:]  # self
    # Types too: a default of 0 is not the stub's 0.0.
    assert [(*p, type(p[2])) for p in written] == [(*p, type(p[2])) for p in stubbed]


@pytest.mark.parametrize("owner", [owner for owner, cls in OWNERS.items() if cls])
def test_the_api_tables_name_every_public_member(owner):
    written = {re.match(r"(\w+)\.(\w+)", entry).groups() for entry in api_entries()}
    public = {name for name in defined_names(stub_class(OWNERS[owner]).body)
              if not name.startswith("_")}
    assert {name for written_owner, name in written if written_owner == owner} == public


# ---- links ---------------------------------------------------------------------

def anchors(text):
    """The anchors of a Markdown text's headings, as a renderer makes them:
    lower case, punctuation dropped, spaces as hyphens. Code blocks hold no
    headings."""
    text = re.sub(r"^```.*?^```$", "", text, flags=re.MULTILINE | re.DOTALL)
    return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.+)$", text, re.MULTILINE)}


LINKS = [(name, target) for name, text in DOCUMENTS.items()
         for target in re.findall(r"\]\(([^)\s]+)\)", text) if "://" not in target]


@pytest.mark.parametrize("document, target", LINKS, ids=["%s -> %s" % link for link in LINKS])
def test_each_link_leads_to_a_document_and_heading_that_exist(document, target):
    path, _, anchor = target.partition("#")
    linked = ((REPO / document).parent / path).resolve() if path else REPO / document
    assert linked.is_file()
    if anchor:
        assert anchor in anchors(linked.read_text(encoding="utf-8"))
