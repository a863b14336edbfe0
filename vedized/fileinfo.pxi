# FileInfo: the status of one entry of the store.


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
    cdef VzoFileInfo info
