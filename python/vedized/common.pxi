# Pieces every class shares: the weak-referenceable base, the guard against
# unbound calls with a foreign self, the report of an exception that no
# caller can receive, the conversion of a failed status into an exception,
# and the lookup of a file status that opening and the transfers make.


from cpython.object cimport PyObject_TypeCheck, PyTypeObject
from libcpp.string cimport string

cimport includes.libvzo as vzo


cdef class _Weakrefable:
    pass


cdef extern from *:
    """
    // Prints the exception being handled with its traceback, then reports it
    // as unraisable under the given context. PyErr_Display, unlike
    // PyErr_Print, never exits the process for a SystemExit.
    static void vzo_report_unraisable(const char* context) {
        PyObject *type, *value, *tb;
        PyErr_GetExcInfo(&type, &value, &tb);
        if (type == NULL) return;
        PyErr_Display(type, value, tb);
        PyObject* ctx = PyUnicode_FromString(context);
        if (ctx == NULL) PyErr_Clear();
        PyErr_Restore(type, value, tb);
        PyErr_WriteUnraisable(ctx != NULL ? ctx : Py_None);
        Py_XDECREF(ctx);
    }
    """
    # Called inside an except clause, with the exception being handled.
    void _report_unraisable "vzo_report_unraisable"(const char* context)


cdef inline int _check_self(object self, type cls, str name) except -1:
    # Methods are bound functions, so Cls.method(obj) reaches the body with
    # whatever obj is; refuse anything that is not an instance, as the
    # interpreter's own method descriptors do, instead of reading its fields.
    if not PyObject_TypeCheck(self, <PyTypeObject*>cls):
        raise TypeError(
            f"descriptor '{name}' for '{cls.__module__}.{cls.__name__}' objects "
            f"doesn't apply to a '{type(self).__name__}' object")
    return 0


# Status codes the module tells apart.
cdef enum:
    STATUS_NOT_FOUND = 3001
    STATUS_INVALID_ARGUMENT = 3004
    STATUS_IO_ERROR = 3005
    STATUS_WRONG_KIND = 3006


cdef object _status_error(const vzo.VzoStatus& status, bint not_found_error=False):
    # The exception for a failed status, for the caller to raise: its single
    # argument is the message as bytes; FileNotFoundError for "not found"
    # where the caller asks for it, IOError otherwise. Returned rather than
    # raised here, so that a failure's traceback gets one entry fewer to
    # build (each costs a frame object).
    cdef bytes message = status.errMsg()
    if not_found_error and status.code() == STATUS_NOT_FOUND:
        return FileNotFoundError(message)
    return IOError(message)


cdef vzo.VzoStatus _file_status(FileSystem fs, const string& path, vzo.VzoFileInfo* info):
    # The store's file status of path, looked up with the interpreter lock
    # released.
    cdef vzo.VzoStatus status
    with nogil:
        status = fs._fs.get().getFileInfo(path, info)
    return status


cdef bint _present(FileSystem fs, const string& path, vzo.VzoFileInfo* info,
                   bint only_not_found=False) except -1:
    # Looks path up: True when the store reports it, False when the store
    # says it is not there, and any other failure raised, since the store
    # then cannot tell. Not there is "not found" and, unless only_not_found,
    # also a component that is not a directory or is a link, or a path too
    # long or outside the root.
    cdef vzo.VzoStatus status = _file_status(fs, path, info)
    if status.ok():
        return True
    if status.code() == STATUS_NOT_FOUND or (
            not only_not_found and status.code() in (STATUS_INVALID_ARGUMENT, STATUS_WRONG_KIND)):
        return False
    raise _status_error(status)
