# Declarations of the client layer (include/Vzo*.h).
#
# The calls that allocate are declared except +: a std::bad_alloc becomes
# MemoryError in the caller (another C++ exception the Python exception
# Cython maps it to), also from inside a `with nogil:` block, where the
# generated code takes the interpreter lock to raise it. closed() and name()
# allocate nothing; destroy() allocates nothing and runs in a finaliser.
# Cython takes no const together with except +, so those methods are
# declared without it (they are called on objects that are not const).

from libc.stdint cimport int8_t, int16_t, int32_t, int64_t, uint64_t
from libcpp cimport bool as c_bool
from libcpp.map cimport map as cpp_map
from libcpp.memory cimport shared_ptr, unique_ptr
from libcpp.pair cimport pair
from libcpp.string cimport string
from libcpp.string_view cimport string_view
from libcpp.vector cimport vector


cdef extern from "VzoStatus.h" nogil:
    cdef cppclass VzoStatus:
        VzoStatus()
        VzoStatus(int32_t errCode, const string& errMsg)
        c_bool ok() const
        int32_t code() const
        const string& errMsg() const


cdef extern from "VzoConfig.h" nogil:
    cdef cppclass VzoConfig:
        VzoConfig()
        # Cython reads a name after `except +` as the exception to raise, so
        # a const method's `except +` must name one: std::bad_alloc, the one
        # exception these getters can throw, is MemoryError either way.
        string getString(const string& key, const string& default) except +MemoryError const
        int32_t getInt32(const string& key, int32_t default) const
        int64_t getInt64(const string& key, int64_t default) const
        double getDouble(const string& key, double default) const
        c_bool getBool(const string& key, c_bool default) const
        void setString(const string& key, const string& val) except +
        void setInt32(const string& key, int32_t val) except +
        void setInt64(const string& key, int64_t val) except +
        void setDouble(const string& key, double val) except +
        void setBool(const string& key, c_bool val) except +
        c_bool contains(const string& key) const
        cpp_map[string, string] getAll() except +MemoryError const

    ctypedef shared_ptr[VzoConfig] VzoConfigPtr


cdef extern from "VzoFileInfo.h" nogil:
    cdef cppclass VzoFileInfo:
        VzoFileInfo()
        VzoFileInfo(const VzoFileInfo&)
        string path
        string user
        string group
        int8_t type
        int16_t perm
        int64_t length
        int64_t mtime
        int64_t atime
        c_bool isDir() const


cdef extern from "VzoListResult.h" nogil:
    cdef cppclass VzoListResult:
        VzoListResult()
        vector[VzoFileInfo] infos
        c_bool truncated
        string nextMarker


cdef extern from "VzoFileSystem.h" nogil:
    cdef cppclass VzoReader:
        c_bool closed() const
        VzoStatus name(string_view* result) const
        VzoStatus read(size_t n, string_view* result, char* scratch) except +
        VzoStatus pread(int64_t offset, size_t n, string_view* result, char* scratch) except +
        VzoStatus tell(int64_t* offset) except +
        VzoStatus seek(int64_t offset) except +
        VzoStatus getFileLength(int64_t* length) except +
        VzoStatus close() except +

    cdef cppclass VzoWriter:
        c_bool closed() const
        VzoStatus name(string_view* result) const
        VzoStatus write(string_view data) except +
        VzoStatus flush() except +
        VzoStatus tell(int64_t* offset) except +
        VzoStatus close() except +

    ctypedef unique_ptr[VzoReader] VzoReaderPtr
    ctypedef unique_ptr[VzoWriter] VzoWriterPtr

    cdef cppclass VzoFileSystem:
        VzoFileSystem()
        VzoStatus init(const string& uri, const string& user, const VzoConfigPtr& config) except +
        VzoStatus destroy()
        VzoStatus mkdir(const string& path, c_bool recursive) except +
        VzoStatus remove(const string& path, c_bool recursive) except +
        VzoStatus rename(const string& oldpath, const string& newpath) except +
        VzoStatus exists(const string& path) except +
        VzoStatus getFileInfo(const string& path, VzoFileInfo* stat) except +
        VzoStatus listDir(const string& dir, c_bool recursive, VzoListResult* result) except +
        VzoStatus setPermission(const string& path, int16_t perm) except +
        VzoStatus setOwner(const string& path, const string& user, const string& group) except +
        VzoStatus openReader(const string& path, VzoReaderPtr* result) except +
        VzoStatus openWriter(const string& path, VzoWriterPtr* result) except +

    ctypedef shared_ptr[VzoFileSystem] VzoFileSystemPtr
