"""The installed package: its shared objects, what it ships for other compiled
modules (declarations, headers, exported client classes) and for type checkers
(the stub and its marker)."""

import ast
import inspect
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import vedized
from conftest import REPO, build_extension, load_extension
from vedized import _fs

PACKAGE = Path(_fs.__file__).parent
STUB = PACKAGE / "_fs.pyi"

needs_readelf = pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf missing")


def readelf(*args):
    return subprocess.run(["readelf", *args], capture_output=True, text=True,
                          check=True).stdout


@needs_readelf
def test_module_finds_the_library_through_its_own_folder():
    (module,) = PACKAGE.glob("_fs*.so")
    runpath = re.findall(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", readelf("-d", str(module)))
    assert runpath == ["$ORIGIN/"]
    assert "libvorzosdk_python.so" in readelf("-d", str(module))


@needs_readelf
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


# ---- what another compiled module builds against ---------------------------

def relative_files(folder, *patterns):
    return {str(p.relative_to(folder)) for pattern in patterns for p in folder.glob(pattern)}


def test_the_package_ships_declarations_headers_stub_and_marker():
    include = Path(vedized.get_include())
    assert include.parent == PACKAGE
    # Exactly the public headers of the source tree and the declarations.
    assert relative_files(include, "*.h", "vzo/*.h") == relative_files(
        REPO / "include", "*.h", "vzo/*.h")
    assert relative_files(include, "**/*.pxd") == {"_fs.pxd", "includes/libvzo.pxd"}
    assert (PACKAGE / "py.typed").is_file() and STUB.is_file()
    # The module's own sources stay out of the package.
    assert relative_files(PACKAGE, "**/*.pyx", "**/*.pxi", "*.pxd", "includes") == set()


# A module that cimports the classes, calls a table entry (Config.unwrap)
# and then a client-layer method directly, which only the module's shared
# object provides.
CLIENT_CALLER = textwrap.dedent("""\
    # cython: language_level=3
    # distutils: language = c++
    from libc.stdint cimport int64_t
    from includes.libvzo cimport VzoConfigPtr
    from _fs cimport Config

    def set_through_client(Config config, bytes key, int64_t value):
        cdef VzoConfigPtr store = config.unwrap()
        store.get().setInt64(key, value)
        return store.get().getInt64(key, 0)
    """)


@pytest.mark.parametrize("link_module", [True, False], ids=["linked", "unlinked"])
def test_another_module_calls_the_client_classes_only_when_linked(tmp_path, link_module):
    source = tmp_path / "client_caller.pyx"
    source.write_text(CLIENT_CALLER)
    built = build_extension(source, tmp_path, link_module=link_module)
    if not link_module:
        with pytest.raises(ImportError, match="undefined symbol"):
            load_extension(built)
        return
    caller = load_extension(built)
    config = _fs.Config()
    assert caller.set_through_client(config, b"fs.ovk.read.buffer.size", 4096) == 4096
    # The module changed the store that the Config shares.
    assert config.getInt64("fs.ovk.read.buffer.size") == 4096


# ---- the type stub ---------------------------------------------------------

def stub_tree():
    return ast.parse(STUB.read_text(), str(STUB))


def is_typing_helper(node):
    """The stub's own private aliases, type variables and protocols, which the
    module does not have."""
    if isinstance(node, ast.AnnAssign):
        return ast.unparse(node.annotation) == "TypeAlias"
    if isinstance(node, ast.Assign):
        return isinstance(node.value, ast.Call) and ast.unparse(node.value.func) == "TypeVar"
    if isinstance(node, ast.ClassDef):
        return any(ast.unparse(base) == "Protocol" for base in node.bases)
    return False


def defined_names(body):
    """Names a stub body defines: classes, functions, assignments, and the
    imports it re-exports (written `import x as x`)."""
    names = {}
    for node in body:
        if is_typing_helper(node):
            continue
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.Assign):
            names.update((target.id, [node]) for target in node.targets)
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = [node]
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update((alias.asname, [node]) for alias in node.names
                         if alias.asname == alias.name.rpartition(".")[2])
    return names


def public(names):
    return {name for name in names if not (name.startswith("__") and name.endswith("__"))}


def module_classes():
    return [value for value in vars(_fs).values()
            if isinstance(value, type) and value.__module__ == "_fs"]


def test_the_stub_names_every_public_name_of_the_module_and_no_other():
    # Cython's own helpers for pickling a bare _Weakrefable are no interface.
    cython_helpers = {"__pyx_unpickle__Weakrefable", "__test__"}
    assert public(defined_names(stub_tree().body)) == public(set(vars(_fs)) - cython_helpers)


def stub_class(name):
    (node,) = defined_names(stub_tree().body)[name]
    return node


# Names in a class's dictionary that belong to its machinery, not its interface.
CLASS_MACHINERY = {"__doc__", "__new__", "__module__", "__pyx_vtable__", "__reduce__",
                   "__setstate__", "__reduce_cython__", "__setstate_cython__",
                   "__repr__", "__init__", "__weakref__"}


@pytest.mark.parametrize("cls", module_classes(), ids=lambda cls: cls.__name__)
def test_the_stub_gives_each_class_its_members(cls):
    if issubclass(cls, _fs.FileType):
        members = set(cls.__members__)
    else:
        members = set(vars(cls)) - CLASS_MACHINERY
    stubbed = set(defined_names(stub_class(cls.__name__).body)) - {"__init__"}
    assert stubbed == members


def stub_default(node):
    """The value of a default written in the stub: a literal, or a name of the
    module such as FileType.Unknown."""
    try:
        return ast.literal_eval(node)
    except ValueError:
        value = _fs
        for part in ast.unparse(node).split("."):
            value = getattr(value, part)
        return value


def stub_parameters(function):
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults))
    defaults += [stub_default(d) for d in args.defaults]
    parameters = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d)
                  for a, d in zip(positional, defaults)]
    parameters += [(a.arg, inspect.Parameter.KEYWORD_ONLY,
                    inspect.Parameter.empty if d is None else stub_default(d))
                   for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return parameters


def runtime_functions():
    """Every function and method of the module whose signature the
    interpreter can read, with the stub's definitions of its name."""
    tree = defined_names(stub_tree().body)
    for name, value in vars(_fs).items():
        if callable(value) and not isinstance(value, type) and name in tree:
            yield name, value, tree[name]
    for cls in module_classes():
        members = defined_names(stub_class(cls.__name__).body)
        for name, value in vars(cls).items():
            if type(value).__name__ == "cython_function_or_method" and name in members:
                yield cls.__name__ + "." + name, value, members[name]


# Defaults that the module has and the stub leaves out, so that a type checker
# flags a call without the argument: such a call always fails at run time.
# (function, parameter): the call that leaves it out, and what it raises.
ALWAYS_FAILING_DEFAULTS = {
    ("connect", "uri"): (lambda uri: _fs.connect(), Exception("uri shouldn't empty")),
    ("connect", "user"): (lambda uri: _fs.connect(uri),
                          TypeError("expected bytes, NoneType found")),
    ("FileSystem._connect", "uri"): (lambda uri: _fs.FileSystem()._connect(),
                                     Exception("uri shouldn't empty")),
    ("FileSystem._connect", "user"): (lambda uri: _fs.FileSystem()._connect(uri),
                                      TypeError("expected bytes, NoneType found")),
}


@pytest.mark.parametrize("name, function, stubbed", [
    pytest.param(name, function, stubbed, id=name)
    for name, function, stubbed in runtime_functions()])
def test_the_stub_signatures_match_the_module(name, function, stubbed):
    actual = [(p.name, p.kind, p.default) for p in inspect.signature(function).parameters.values()]
    # An overloaded function: every variant has the module's parameters.
    for definition in stubbed:
        parameters = stub_parameters(definition)
        assert [(n, k) for n, k, _ in parameters] == [(n, k) for n, k, _ in actual]
        for (parameter, _, stub), (_, _, real) in zip(parameters, actual):
            if stub is inspect.Parameter.empty and (name, parameter) in ALWAYS_FAILING_DEFAULTS:
                continue
            assert stub == real and type(stub) is type(real), parameter


@pytest.mark.parametrize("call, expected", ALWAYS_FAILING_DEFAULTS.values(),
                         ids=["%s without %s" % key for key in ALWAYS_FAILING_DEFAULTS])
def test_what_the_stub_makes_required_always_fails_when_left_out(uri, call, expected):
    with pytest.raises(Exception) as raised:
        call(uri)
    assert (type(raised.value), raised.value.args) == (type(expected), expected.args)


def test_every_public_class_and_function_of_the_stub_says_what_it_does():
    # What an editor shows on hovering: a docstring on one definition of each
    # public name (for an overloaded function, the first is enough).
    undocumented = []

    def visit(body, prefix):
        for name, nodes in defined_names(body).items():
            node = nodes[0]
            if name.startswith("_") or not isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                continue
            if not any(ast.get_docstring(n) for n in nodes):
                undocumented.append(prefix + name)
            if isinstance(node, ast.ClassDef):
                visit(node.body, name + ".")

    visit(stub_tree().body, "")
    assert undocumented == []


def test_the_stub_covers_the_methods_without_a_readable_signature():
    # FileInfo's constructor is the one signature the interpreter cannot read.
    (init,) = defined_names(stub_class("FileInfo").body)["__init__"]
    assert stub_parameters(init) == [
        ("self", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("path", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("type", inspect.Parameter.POSITIONAL_OR_KEYWORD, _fs.FileType.Unknown),
        ("mtime", inspect.Parameter.KEYWORD_ONLY, None),
        ("size", inspect.Parameter.KEYWORD_ONLY, None)]
    info = _fs.FileInfo(path="p", type=_fs.File, mtime=1000, size=3)
    assert (info.path, info.type, info.size) == ("p", _fs.File, 3)


# Each line after the first two fails at run time, always; mypy must say so.
MISUSE = textwrap.dedent("""\
    from vedized import _fs
    fs = _fs.connect("file:///tmp", "user", _fs.Config())
    fs.open("data.bin", "r")
    size: int = fs.get_file_info("data.bin").size
    _fs.connect("file:///tmp")
    _fs.connect("file:///tmp", None, _fs.Config())
    fs.open("data.bin").seekable()
    """)


def test_a_type_checker_accepts_the_quick_start_and_catches_misuse(tmp_path):
    pytest.importorskip("mypy")
    misuse = tmp_path / "misuse.py"
    misuse.write_text(MISUSE)

    def mypy(path):
        # Run outside the checkout, so that the installed package is checked.
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
             str(path)], capture_output=True, text=True, cwd=tmp_path)

    quickstart = mypy(REPO / "examples" / "quickstart.py")
    assert quickstart.returncode == 0, quickstart.stdout + quickstart.stderr
    found = mypy(misuse)
    assert found.returncode == 1
    assert re.findall(r"misuse\.py:(\d+): error", found.stdout) == ["3", "4", "5", "6", "7"], \
        found.stdout
