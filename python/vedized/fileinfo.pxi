# FileInfo: the status of one entry of the store, a record held by value and
# shown through read-only properties; with it the file types' name, their
# native numbering and the conversions between that and FileType.


from libc.stdint cimport int8_t, int64_t, uint32_t
from libcpp.utility cimport move

cimport includes.libvzo as vzo


def _file_type_to_string(ty):
    return f"{ty._name_}"


# The native numbering of file types; a Python argument converts to it with
# the range checks of an unsigned 32-bit enumeration.
cdef enum FileTypeCode:
    FILE_TYPE_UNKNOWN = 0
    FILE_TYPE_DIRECTORY = 1
    FILE_TYPE_FILE = 2
    FILE_TYPE_SYMLINK = 3
    FILE_TYPE_MOUNT_POINT = 4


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


cdef class FileInfo(_Weakrefable):
    """
    FileSystem entry info.

    Parameters
    ----------
    path : str
        The full path to the filesystem entry.
    type : FileType
        The type of the filesystem entry.
    mtime : int or None
        The time of last modification, in milliseconds since the epoch.
    size : int or None
        The size in bytes of the entry.
    """

    def __init__(self, path, type=FILE_TYPE_UNKNOWN, *, mtime=None, size=None):
        # The type is converted first, like an argument, before any field is
        # written; then each field is written at its step, and a failure
        # leaves the earlier ones.
        cdef FileTypeCode code = _file_type_argument(type)
        self.info.path = _path_as_bytes(path)
        self.info.type = _unwrap_file_type(code)
        if mtime is not None:
            self.info.mtime = mtime
        if size is not None:
            self.info.length = size

    @staticmethod
    cdef wrap(vzo.VzoFileInfo info):
        cdef FileInfo self = FileInfo.__new__(FileInfo)
        self.info = move(info)
        return self

    cdef vzo.VzoFileInfo unwrap(self) noexcept:
        return self.info

    @staticmethod
    cdef vzo.VzoFileInfo unwrap_safe(object obj) except *:
        if isinstance(obj, FileInfo):
            return (<FileInfo>obj).info
        raise TypeError("Expected FileInfo instance, got {0}".format(type(obj)))

    def __repr__(self):
        path = repr(self.path)
        name = _file_type_to_string(self.type)
        text = f"<FileInfo for {path}: type={name}"
        if self.is_file:
            text += f", size={self.size}"
        return text + ">"

    @property
    def type(self):
        """The type of the entry, a FileType."""
        return _wrap_file_type(self.info.type)

    @property
    def is_file(self):
        """Whether the entry is a regular file."""
        return self.type == FileType.File

    @property
    def is_dir(self):
        """Whether the entry is a directory."""
        return self.type == FileType.Directory

    @property
    def is_symlink(self):
        """Whether the entry is a symbolic link."""
        return self.type == FileType.Symlink

    @property
    def path(self):
        """The path of the entry; a directory's path ends with a slash."""
        return frombytes(self.info.path)

    @property
    def user(self):
        """The owning user's name."""
        return frombytes(self.info.user)

    @property
    def group(self):
        """The owning group's name."""
        return frombytes(self.info.group)

    @property
    def size(self):
        """The size in bytes, or None when unknown."""
        if self.info.length == -1:
            return None
        return self.info.length

    @property
    def perm(self):
        """The permission bits, or None when unknown."""
        if self.info.perm == -1:
            return None
        return self.info.perm

    @property
    def atime(self):
        """The time of last access as a local datetime, or None when unknown."""
        if self.info.atime == -1:
            return None
        return datetime.fromtimestamp(<double>self.info.atime / 1000.0)

    @property
    def mtime(self):
        """The time of last modification as a local datetime, or None when unknown."""
        if self.info.mtime == -1:
            return None
        return datetime.fromtimestamp(<double>self.info.mtime / 1000.0)
