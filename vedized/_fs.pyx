# cython: language_level=3, binding=True, embedsignature=False
# distutils: language = c++
#
# The extension module of vedized: a file-system client for a remote store.
# Built under the module name _fs. Importing it creates nothing native; a
# store is reached only through connect(). The statements below run in the
# order the module's start-up needs: the classes are readied first, then the
# file types, the imports, the text conversions, and each class's methods.

cimport cython
from cpython.buffer cimport PyBUF_SIMPLE, PyBuffer_Release, PyObject_GetBuffer
from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize, _PyBytes_Resize
from cpython.object cimport PyObject, PyObject_TypeCheck, PyTypeObject
from libc.stdint cimport INT32_MAX, INT64_MAX, INT64_MIN, int8_t, int16_t, int32_t, int64_t
from libc.stdlib cimport free, malloc
from libc.string cimport memchr
from libcpp cimport bool as c_bool
from libcpp.memory cimport make_shared
from libcpp.string cimport string
from libcpp.string_view cimport string_view
from libcpp.utility cimport move

cimport includes.libvzo as vzo

include "common.pxi"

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
BufferedIOBase, IOBase, TextIOBase, UnsupportedOperation = _import(
    "io", ("BufferedIOBase", "IOBase", "TextIOBase", "UnsupportedOperation"))
Queue, QueueEmpty = _import("queue", ("Queue", "Empty"))

include "compat.pxi"
include "config.pxi"


def _file_type_to_string(ty):
    return f"{ty._name_}"


include "fileinfo.pxi"

DEFAULT_BUFFER_SIZE = 65536

include "stream.pxi"

BufferedIOBase.register(FileStream)

include "filesystem.pxi"
include "transfers.pxi"


cdef _hide(names):
    # Drops names from the module's namespace: the transfers' private helper
    # classes are no part of its interface, and the code that uses them
    # holds their types directly.
    namespace = globals()
    for name in names:
        del namespace[name]


_hide(("_ChunkWriter", "_Prefetched"))
