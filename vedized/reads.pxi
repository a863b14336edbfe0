# Reading from a native reader into a new bytes object: what FileStream's
# reads and a download's chunks share, the reader's end of file and the bytes
# object under construction.


from cpython.object cimport PyObject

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
