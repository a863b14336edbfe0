# The classes of _fs as other compiled modules see them: their fields and
# their native method tables. The cdef and cpdef methods are declared in
# table order; each cpdef entry takes a skip-override flag after its
# arguments and, when it has optional arguments, a record of them.

from libc.stdint cimport int32_t, int64_t
from libcpp cimport bool as c_bool
from libcpp.string cimport string

cimport includes.libvzo as vzo


cdef class _Weakrefable:
    cdef object __weakref__


cdef class Config(_Weakrefable):
    cdef vzo.VzoConfigPtr config

    # A new Config sharing the given store; ValueError for an empty handle.
    @staticmethod
    cdef wrap(vzo.VzoConfigPtr config)
    # One more owner of the store.
    cdef vzo.VzoConfigPtr unwrap(self) noexcept
    # The store of a Config; TypeError and an empty handle for anything else.
    @staticmethod
    cdef vzo.VzoConfigPtr unwrap_safe(object obj) except *

    cpdef void set(self, key, value) except *
    cpdef get(self, key, default=*)
    cpdef void setInt32(self, key, int32_t value) except *
    cpdef int64_t getInt32(self, key, int32_t default=*) except *
    cpdef void setInt64(self, key, int64_t value) except *
    cpdef int64_t getInt64(self, key, int64_t default=*) except *
    cpdef void setDouble(self, key, double value) except *
    cpdef double getDouble(self, key, double default=*) except *
    cpdef void setBool(self, key, c_bool value) except *
    cpdef c_bool getBool(self, key, c_bool default=*) except *
    cpdef c_bool contains(self, key) except *


cdef class FileInfo(_Weakrefable):
    cdef vzo.VzoFileInfo info

    # A new FileInfo (never a subclass) holding a copy of info.
    @staticmethod
    cdef wrap(vzo.VzoFileInfo info)
    cdef vzo.VzoFileInfo unwrap(self) noexcept
    # A copy of a FileInfo's record; TypeError and a default record otherwise.
    @staticmethod
    cdef vzo.VzoFileInfo unwrap_safe(object obj) except *


cdef class FileStream(_Weakrefable):
    cdef vzo.VzoReaderPtr reader
    cdef vzo.VzoWriterPtr writer
    cdef c_bool is_readable
    cdef c_bool is_writable
    cdef int32_t buffer_size
    # The FileSystem whose store the handles use: kept alive until the
    # handles are gone.
    cdef object _filesystem

    # Take ownership of a handle; ValueError for an empty one.
    cdef set_reader(self, vzo.VzoReaderPtr handle)
    cdef set_writer(self, vzo.VzoWriterPtr handle)
    # The handle, still owned by the stream, after the stream's own check;
    # NULL with an exception set when the check fails or there is no handle.
    cdef vzo.VzoReader* get_reader(self) except NULL
    cdef vzo.VzoWriter* get_writer(self) except NULL
    cpdef seek(self, int64_t position, int whence=*)


cdef class FileSystem:
    cdef vzo.VzoFileSystemPtr _fs
    cdef string _uri
    cdef string _user
    cdef vzo.VzoConfigPtr _config

    # A new FileSystem sharing the given connection; ValueError when empty.
    @staticmethod
    cdef wrap(vzo.VzoFileSystemPtr fs)
    cdef vzo.VzoFileSystemPtr unwrap(self) noexcept
    @staticmethod
    cdef vzo.VzoFileSystemPtr unwrap_safe(object obj) except *

    cpdef _connect(self, uri=*, user=*, Config config=*)
    cpdef c_bool mkdir(self, path, c_bool recursive=*) except *
    cpdef c_bool remove(self, path, c_bool recursive=*) except *
    cpdef c_bool rename(self, src, dst) except *
    cpdef FileInfo get_file_info(self, path)
    cpdef c_bool exists(self, path) except *
    cpdef listdir(self, path, c_bool recursive=*)
    cpdef open(self, path, mode=*, buffer_size=*)
