# Reading from a native reader into a new bytes object: the one read that
# FileStream.read and pread and each chunk of a download make.


from cpython.bytes cimport _PyBytes_Resize
from cpython.object cimport PyObject
from libc.stdint cimport int64_t
from libc.string cimport memcpy
from libcpp.string_view cimport string_view

cimport includes.libvzo as vzo


cdef inline bint _is_end_of_file(const vzo.VzoStatus& status) nogil:
    # Only the reader's own end-of-file status ends a read early; a failure
    # whose message merely mentions EOF (a path, a library text) is an error.
    return (status.code() == STATUS_IO_ERROR
            and status.errMsg().rfind(b"EOF reached, ", 0) == 0)


cdef extern from "Python.h":
    # The bytes object under construction is held as a raw pointer so that
    # _PyBytes_Resize may move it.
    PyObject* _bytes_new "PyBytes_FromStringAndSize"(const char* v, Py_ssize_t n) except NULL
    char* _bytes_data "PyBytes_AS_STRING"(PyObject* o)
    void _bytes_release "Py_DECREF"(PyObject* o)


cdef object _read_bytes(vzo.VzoReader* handle, int64_t nbytes, int64_t offset=0,
                        bint positional=False, char* scratch=NULL, bint* at_end=NULL):
    # Up to nbytes bytes from the stream's position, or from offset when
    # positional, as a new bytes object. The object is allocated at the full
    # size before the read (a negative size is refused by the allocation
    # itself: SystemError) and shortened at most once. The reader runs with
    # the interpreter lock released and fills either the object itself,
    # which no other code can reach yet, or, given a scratch block of nbytes
    # bytes, that block, from which the bytes delivered are copied into the
    # object: a download reads each chunk so, one copy a chunk. A copy is
    # bounded by the object: a count above nbytes is a failure. The end of
    # the file ends the read early and sets *at_end when at_end is given.
    cdef PyObject* raw = _bytes_new(NULL, nbytes)
    cdef char* data = _bytes_data(raw)
    cdef char* target = data if scratch == NULL else scratch
    cdef string_view bytes_read
    cdef vzo.VzoStatus status
    cdef bint failed = False
    cdef size_t count = 0
    try:
        with nogil:
            if positional:
                status = handle.pread(offset, <size_t>nbytes, &bytes_read, target)
            else:
                status = handle.read(<size_t>nbytes, &bytes_read, target)
            if not status.ok():
                if not _is_end_of_file(status):
                    failed = True
                elif at_end != NULL:
                    at_end[0] = True
            if not failed:
                count = bytes_read.size()
                if scratch != NULL:
                    if count > <size_t>nbytes:
                        failed = True
                    elif count > 0:
                        memcpy(data, bytes_read.data(), count)
    except BaseException:
        # The reader ran out of memory (MemoryError): the object goes.
        _bytes_release(raw)
        raise
    if failed:
        _bytes_release(raw)
        if status.ok():
            raise IOError(f"a read of {nbytes} bytes delivered {count}")
        raise _status_error(status)
    if count < <size_t>nbytes:
        # On failure the object is freed and the pointer cleared.
        _PyBytes_Resize(&raw, <Py_ssize_t>count)
    cdef object obj = <object>raw
    _bytes_release(raw)
    return obj
