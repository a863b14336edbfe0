# cython: language_level=3
# distutils: language = c++
#
# A compiled caller of _fs's native method tables, built only for the tests.
# A call on a typed object (obj.method(...)) goes through the table with the
# skip-override flag clear; an unbound call (Cls.method(obj, ...)) goes
# through the same table with the flag set.

from libc.stdint cimport int8_t, int16_t, int64_t
from libcpp.string cimport string

from includes.libvzo cimport (
    VzoConfigPtr, VzoFileInfo, VzoFileSystemPtr, VzoReaderPtr, VzoWriterPtr)
from _fs cimport Config, FileInfo, FileStream, FileSystem


# ---- Config ---------------------------------------------------------------

def config_getters(Config config, key, bint skip):
    """Every getter entry with its default, then with the default given."""
    if skip:
        return (Config.get(config, key), Config.getInt32(config, key),
                Config.getInt64(config, key), Config.getDouble(config, key),
                Config.getBool(config, key), Config.contains(config, key),
                Config.get(config, key, "d"), Config.getInt32(config, key, 7))
    return (config.get(key), config.getInt32(key), config.getInt64(key),
            config.getDouble(key), config.getBool(key), config.contains(key),
            config.get(key, "d"), config.getInt32(key, 7))


def config_set(Config config, key, value, bint skip):
    if skip:
        Config.set(config, key, value)
    else:
        config.set(key, value)


def config_setInt64(Config config, key, int64_t value, bint skip):
    if skip:
        Config.setInt64(config, key, value)
    else:
        config.setInt64(key, value)


def config_rewrap(Config config):
    """A new Config over the store of the given one."""
    return Config.wrap(config.unwrap())


def config_wrap_empty():
    return Config.wrap(VzoConfigPtr())


def config_unwrap_safe(obj):
    """Whether unwrap_safe gave a store (it raises for a non-Config)."""
    cdef VzoConfigPtr config = Config.unwrap_safe(obj)
    return config.get() != NULL


# ---- FileInfo -------------------------------------------------------------

def fileinfo_wrap(path, int8_t type, int16_t perm, int64_t length, int64_t mtime,
                  int64_t atime, user=b"", group=b""):
    cdef VzoFileInfo info
    info.path = path
    info.type = type
    info.perm = perm
    info.length = length
    info.mtime = mtime
    info.atime = atime
    info.user = user
    info.group = group
    return FileInfo.wrap(info)


cdef tuple _fields(const VzoFileInfo& info):
    return (info.path, info.user, info.group, info.type, info.perm, info.length,
            info.mtime, info.atime)


def fileinfo_unwrap(FileInfo info):
    return _fields(info.unwrap())


def fileinfo_unwrap_safe(obj):
    return _fields(FileInfo.unwrap_safe(obj))


# ---- FileSystem -----------------------------------------------------------

def fs_rewrap(FileSystem fs):
    """A new FileSystem sharing the connection of the given one."""
    return FileSystem.wrap(fs.unwrap())


def fs_drop_twin(FileSystem fs):
    """Wraps a second FileSystem over the connection of fs and drops it at
    once, which ends that connection for both."""
    twin = FileSystem.wrap(fs.unwrap())
    del twin


def fs_wrap_empty():
    return FileSystem.wrap(VzoFileSystemPtr())


def fs_unwrap_safe(obj):
    cdef VzoFileSystemPtr fs = FileSystem.unwrap_safe(obj)
    return fs.get() != NULL


def fs_connect(FileSystem fs, uri, user, Config config, bint skip):
    if skip:
        return FileSystem._connect(fs, uri, user, config)
    return fs._connect(uri, user, config)


def fs_entries(FileSystem fs, path, bint skip):
    """exists, get_file_info, listdir, mkdir and remove of one path."""
    if skip:
        return (FileSystem.exists(fs, path), FileSystem.get_file_info(fs, path),
                FileSystem.listdir(fs, path), FileSystem.mkdir(fs, path, False),
                FileSystem.remove(fs, path, False))
    return (fs.exists(path), fs.get_file_info(path), fs.listdir(path),
            fs.mkdir(path, False), fs.remove(path, False))


def fs_get_file_info(FileSystem fs, path, bint skip):
    if skip:
        return FileSystem.get_file_info(fs, path)
    return fs.get_file_info(path)


def fs_rename(FileSystem fs, src, dst, bint skip):
    if skip:
        return FileSystem.rename(fs, src, dst)
    return fs.rename(src, dst)


def fs_open(FileSystem fs, path, bint skip):
    if skip:
        return FileSystem.open(fs, path)
    return fs.open(path)


# ---- FileStream -----------------------------------------------------------

def stream_set_empty_reader(FileStream stream):
    stream.set_reader(VzoReaderPtr())


def stream_set_empty_writer(FileStream stream):
    stream.set_writer(VzoWriterPtr())


def stream_get_reader(FileStream stream):
    """Whether get_reader handed back a reader (it raises otherwise)."""
    return stream.get_reader() != NULL


def stream_get_writer(FileStream stream):
    return stream.get_writer() != NULL


def stream_seek(FileStream stream, int64_t position, int whence, bint skip):
    if skip:
        return FileStream.seek(stream, position, whence)
    return stream.seek(position, whence)
