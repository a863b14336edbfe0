# Config: the Python face of the configuration store.


cdef class Config(_Weakrefable):
    """
    FileSystem config.
    """
    cdef VzoConfigPtr config

    def __cinit__(self, *args, **kwargs):
        self.config = make_shared[VzoConfig]()
