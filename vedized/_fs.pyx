# cython: language_level=3, binding=True, embedsignature=False
# distutils: language = c++
"""The extension module of vedized: a file-system client for a remote store.

Built under the module name _fs. Importing it creates nothing native; a store
is reached only through connect().
"""

from cpython.object cimport PyObject, PyTypeObject
from cpython.ref cimport Py_INCREF
from libc.stdint cimport int8_t, int16_t, int32_t, int64_t, uint64_t
from libcpp cimport bool as c_bool
from libcpp.memory cimport make_shared, shared_ptr, unique_ptr
from libcpp.string cimport string
from libcpp.string_view cimport string_view
from libcpp.utility cimport move

from includes.libvzo cimport *

include "common.pxi"

FileType = _make_file_type()
Unknown = FileType.Unknown
Directory = FileType.Directory
File = FileType.File
Symlink = FileType.Symlink
MountPoint = FileType.MountPoint

from datetime import datetime, timezone
import time
import warnings
import sys
import threading
from io import BufferedIOBase, IOBase, TextIOBase, UnsupportedOperation
from queue import Queue, Empty as QueueEmpty

include "compat.pxi"
include "config.pxi"


def _file_type_to_string(ty):
    return f"{ty._name_}"


include "fileinfo.pxi"

DEFAULT_BUFFER_SIZE = 65536

include "stream.pxi"

BufferedIOBase.register(FileStream)

include "filesystem.pxi"
