# Paths, URIs and names on their way to the store: text or bytes only,
# converted by tobytes, and refused when they hold a zero byte.


from libc.string cimport memchr
from libcpp.string cimport string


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
