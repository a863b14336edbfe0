# Config: the Python face of the configuration store. Every method converts
# its arguments, makes one call on the shared VzoConfig with the interpreter
# lock held, and converts the result back; nothing is cached here.


from libc.stdint cimport int32_t, int64_t
from libcpp cimport bool as c_bool
from libcpp.memory cimport make_shared
from libcpp.string cimport string
from libcpp.utility cimport move

cimport includes.libvzo as vzo


cdef class Config(_Weakrefable):
    """
    FileSystem config.
    """

    def __cinit__(self, *args, **kwargs):
        self.config = make_shared[vzo.VzoConfig]()

    @staticmethod
    cdef wrap(vzo.VzoConfigPtr config):
        # Every operation needs a store: an empty handle is refused rather
        # than turned into a Config that would dereference nothing.
        if not config:
            raise ValueError("Config.wrap needs a configuration store, got an empty handle")
        cdef Config self = Config()
        self.config = move(config)
        return self

    cdef vzo.VzoConfigPtr unwrap(self) noexcept:
        return self.config

    @staticmethod
    cdef vzo.VzoConfigPtr unwrap_safe(object obj) except *:
        if isinstance(obj, Config):
            return (<Config>obj).config
        raise TypeError("Expected Config instance, got {0}".format(type(obj)))

    cpdef void set(self, key, value) except *:
        _check_self(self, Config, "set")
        cdef string c_key = tobytes(key)
        cdef string c_value = tobytes(value)
        self.config.get().setString(c_key, c_value)

    cpdef get(self, key, default=''):
        _check_self(self, Config, "get")
        decode = frombytes
        cdef string c_key = tobytes(key)
        cdef string c_default = tobytes(default)
        cdef bytes value = self.config.get().getString(c_key, c_default)
        return decode(value)

    cpdef void setInt32(self, key, int32_t value) except *:
        _check_self(self, Config, "setInt32")
        cdef string c_key = tobytes(key)
        self.config.get().setInt32(c_key, value)

    cpdef int64_t getInt32(self, key, int32_t default=0) except *:
        _check_self(self, Config, "getInt32")
        cdef string c_key = tobytes(key)
        return self.config.get().getInt32(c_key, default)

    cpdef void setInt64(self, key, int64_t value) except *:
        _check_self(self, Config, "setInt64")
        cdef string c_key = tobytes(key)
        self.config.get().setInt64(c_key, value)

    cpdef int64_t getInt64(self, key, int64_t default=0) except *:
        _check_self(self, Config, "getInt64")
        cdef string c_key = tobytes(key)
        return self.config.get().getInt64(c_key, default)

    cpdef void setDouble(self, key, double value) except *:
        _check_self(self, Config, "setDouble")
        cdef string c_key = tobytes(key)
        self.config.get().setDouble(c_key, value)

    cpdef double getDouble(self, key, double default=0.0) except *:
        _check_self(self, Config, "getDouble")
        cdef string c_key = tobytes(key)
        return self.config.get().getDouble(c_key, default)

    cpdef void setBool(self, key, c_bool value) except *:
        _check_self(self, Config, "setBool")
        cdef string c_key = tobytes(key)
        self.config.get().setBool(c_key, value)

    cpdef c_bool getBool(self, key, c_bool default=False) except *:
        _check_self(self, Config, "getBool")
        cdef string c_key = tobytes(key)
        return self.config.get().getBool(c_key, default)

    cpdef c_bool contains(self, key) except *:
        _check_self(self, Config, "contains")
        cdef string c_key = tobytes(key)
        return self.config.get().contains(c_key)
