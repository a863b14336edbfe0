# Every import the module makes, in the order start-up makes them, and the
# names bound from each; the later units use these names and import
# nothing themselves. The order and the failures are part of the module's
# behaviour: a module that is missing, or blocked with None in sys.modules,
# or a name missing from one, fails the import of _fs with ImportError at
# its turn, before any later import is made.
#
#   enum          IntEnum, then IntFlag: FileType is built from IntFlag
#                 right away, its members bound beside it; neither name is
#                 kept
#   datetime      datetime, timezone
#   time, warnings, sys, threading
#                 the modules; sys and threading are also kept where
#                 rebinding the module's names cannot reach them, for the
#                 transfers' writer thread
#   _thread, os   the module and its start_new_thread, which starts that
#                 thread, and os, for its fork hook (connect's lock); none
#                 is a module name
#   io            BufferedIOBase, IOBase, TextIOBase, UnsupportedOperation
#   queue         Queue, and Empty as QueueEmpty
#   cloudpickle   or, when that import raises ImportError, pickle: bound as
#                 pickle among the compatibility names (compat.pxi), at
#                 their turn, through _pickle_module below


cdef object _import(str module_name, names=()):
    # A start-up import as the import statement makes it: a module that is
    # None in sys.modules (blocked) fails with ImportError, which the
    # generated import code would not do. Returns the module, or the given
    # names of it as a tuple.
    module = __import__(module_name, None, None, names, 0)
    if not names:
        return module
    values = []
    for name in names:
        try:
            values.append(getattr(module, name))
        except AttributeError:
            raise ImportError(f"cannot import name {name!r} from {module_name!r}",
                              name=module_name) from None
    return tuple(values)


cdef object _make_file_type():
    # The names of the enum module are not kept as attributes of this module.
    IntEnum, IntFlag = _import("enum", ("IntEnum", "IntFlag"))
    return IntFlag("FileType",
                   [("Unknown", 0), ("Directory", 1), ("File", 2), ("Symlink", 3),
                    ("MountPoint", 4)],
                   module="_fs")


cdef object _pickle_module():
    # cloudpickle when it can be imported, else the standard pickle. Only an
    # ImportError (ModuleNotFoundError included) falls back; any other
    # failure of the cloudpickle import fails the import of _fs.
    try:
        return _import("cloudpickle")
    except ImportError:
        return _import("pickle")


FileType = _make_file_type()
Unknown = FileType.Unknown
Directory = FileType.Directory
File = FileType.File
Symlink = FileType.Symlink
MountPoint = FileType.MountPoint

datetime, timezone = _import("datetime", ("datetime", "timezone"))
time = _import("time")
warnings = _import("warnings")
sys = _import("sys")
threading = _import("threading")
cdef object _sys = sys
cdef object _threading = threading
cdef object _thread_module = _import("_thread")
cdef object _start_new_thread = _thread_module.start_new_thread
cdef object _os = _import("os")
BufferedIOBase, IOBase, TextIOBase, UnsupportedOperation = _import(
    "io", ("BufferedIOBase", "IOBase", "TextIOBase", "UnsupportedOperation"))
Queue, QueueEmpty = _import("queue", ("Queue", "Empty"))
