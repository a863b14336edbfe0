# Pieces every class shares: the weak-referenceable base, the guard against
# unbound calls with a foreign self, the path and file-type conversions, and
# the conversion of a failed status into an exception.


from libc.stdint cimport uint32_t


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


# The native numbering of file types; a Python argument converts to it with
# the range checks of an unsigned 32-bit enumeration.
cdef enum FileTypeCode:
    FILE_TYPE_UNKNOWN = 0
    FILE_TYPE_DIRECTORY = 1
    FILE_TYPE_FILE = 2
    FILE_TYPE_SYMLINK = 3
    FILE_TYPE_MOUNT_POINT = 4


cdef string _path_as_bytes(path) except *:
    # Paths and URIs: text (sent as UTF-8) or bytes, subclasses included;
    # tobytes is looked up at each call, so rebinding it takes effect.
    if not isinstance(path, (str, bytes)):
        raise TypeError("Path must be a string")
    return tobytes(path)


cdef int _refuse_zero_byte(const string& text) except -1:
    # The storage library reads a text up to its first zero byte: a path,
    # URI or name holding one would reach the store as another, shorter one
    # (removing "keep\0.tmp" would remove "keep").
    if memchr(text.data(), 0, text.size()) != NULL:
        raise ValueError("embedded null byte")
    return 0


cdef string _store_path(path) except *:
    # A path sent to the store: text or bytes without a zero byte.
    cdef string converted = _path_as_bytes(path)
    _refuse_zero_byte(converted)
    return converted


cdef FileTypeCode _file_type_argument(value) except? FILE_TYPE_UNKNOWN:
    # The file-type argument as the unsigned 32-bit enumeration: an integer
    # (any other object through its __int__, so a float is truncated) from 0
    # to 2**32 - 1 as it is, and from -(2**30 - 1) to -1 wrapped modulo 2**32.
    # Written out because the generated conversion of an enumeration wraps
    # small negative values or refuses them depending on the interpreter's
    # integer internals (Python 3.12 changed them), and the rule must not
    # depend on the interpreter. The message is the generated conversions'.
    cdef int64_t number = value
    if 0 <= number <= 0xFFFFFFFF or -0x3FFFFFFF <= number < 0:
        return <FileTypeCode><uint32_t>number
    raise OverflowError("value too large to convert to enum __pyx_t_3_fs_FileTypeCode")


cdef object _wrap_file_type(int8_t code):
    return FileType(code)


cdef int8_t _unwrap_file_type(FileTypeCode ty) except? -1:
    # Only the five known codes are stored; with assertions disabled anything
    # else is stored as Unknown.
    if FILE_TYPE_UNKNOWN <= ty <= FILE_TYPE_MOUNT_POINT:
        return <int8_t>ty
    assert False
    return <int8_t>FILE_TYPE_UNKNOWN


# Status codes the module tells apart.
cdef enum:
    STATUS_NOT_FOUND = 3001
    STATUS_IO_ERROR = 3005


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
