# FileSystem: one connection to a store.


cdef class FileSystem:
    cdef VzoFileSystemPtr _fs
    cdef string _uri
    cdef string _user
    cdef VzoConfigPtr _config

    def __cinit__(self, *args, **kwargs):
        self._fs = make_shared[VzoFileSystem]()
