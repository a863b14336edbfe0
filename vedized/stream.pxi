# FileStream: a remote file as a Python file object.


cdef class FileStream(_Weakrefable):
    """
       The class for file streams.
    """
    cdef VzoReaderPtr reader
    cdef VzoWriterPtr writer
    cdef c_bool is_readable
    cdef c_bool is_writable
    cdef int32_t buffer_size

    _default_chunk_size = 1048576

    def __cinit__(self, *args, **kwargs):
        self.is_readable = False
        self.is_writable = False
        self.buffer_size = 0
