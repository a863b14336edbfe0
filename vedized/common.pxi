# Pieces every class shares: the weak-referenceable base, the guard against
# unbound calls with a foreign self, the path and file-type conversions.


cdef class _Weakrefable:
    cdef object __weakref__


cdef inline int _check_self(object self, type cls, str name) except -1:
    # Methods are bound functions, so Cls.method(obj) reaches the body with
    # whatever obj is; refuse anything that is not an instance, as the
    # interpreter's own method descriptors do, instead of reading its fields.
    if not PyObject_TypeCheck(self, <PyTypeObject*>cls):
        raise TypeError(
            f"descriptor '{name}' for '{cls.__module__}.{cls.__name__}' objects "
            f"doesn't apply to a '{type(self).__name__}' object")
    return 0


cdef extern from "Python.h":
    bint PyObject_TypeCheck(object obj, PyTypeObject* tp)


cdef object _make_file_type():
    # The names of the enum module are not kept as attributes of this module.
    from enum import IntEnum, IntFlag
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
    # Paths and URIs: text (sent as UTF-8) or bytes, subclasses included.
    if not isinstance(path, (str, bytes)):
        raise TypeError("Path must be a string")
    return tobytes(path)


cdef object _wrap_file_type(int8_t code):
    return FileType(code)


cdef int8_t _unwrap_file_type(FileTypeCode ty) except? -1:
    if FILE_TYPE_UNKNOWN <= ty <= FILE_TYPE_MOUNT_POINT:
        return <int8_t>ty
    assert False
    return <int8_t>FILE_TYPE_UNKNOWN
