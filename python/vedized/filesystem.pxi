# FileSystem: one connection to a store, its metadata operations and
# opening files; connect() is the factory Python code uses.


from libc.stdint cimport int16_t, int32_t
from libcpp cimport bool as c_bool
from libcpp.memory cimport make_shared
from libcpp.string cimport string
from libcpp.utility cimport move

cimport includes.libvzo as vzo


cdef class FileSystem:

    def __cinit__(self, *args, **kwargs):
        self._fs = make_shared[vzo.VzoFileSystem]()

    def __dealloc__(self):
        # Ends the connection for every holder of the shared VzoFileSystem.
        if self._fs:
            self._fs.get().destroy()

    @staticmethod
    cdef wrap(vzo.VzoFileSystemPtr fs):
        # Every operation needs a connection object: refuse an empty pointer.
        if not fs:
            raise ValueError("FileSystem.wrap needs a connection, got an empty pointer")
        cdef FileSystem self = FileSystem()
        self._fs = move(fs)
        return self

    cdef vzo.VzoFileSystemPtr unwrap(self) noexcept:
        return self._fs

    @staticmethod
    cdef vzo.VzoFileSystemPtr unwrap_safe(object obj) except *:
        if isinstance(obj, FileSystem):
            return (<FileSystem>obj)._fs
        raise TypeError("Expected FileSystem instance, got {0}".format(type(obj)))

    cpdef _connect(self, uri='', user=None, Config config=None):
        _check_self(self, FileSystem, "_connect")
        self._uri = _path_as_bytes(uri)
        if self._uri.empty():
            # Callers match on the exact text.
            raise Exception("uri shouldn't empty")
        _refuse_zero_byte(self._uri)
        self._user = tobytes(user)
        _refuse_zero_byte(self._user)
        # Without a Config the connection starts from an empty configuration
        # (the client layer takes an empty pointer as one).
        if config is None:
            self._config.reset()
        else:
            self._config = config.config
        cdef vzo.VzoStatus status = self._fs.get().init(self._uri, self._user, self._config)
        cdef bytes message
        if not status.ok():
            message = status.errMsg()
            raise ValueError(message)
        return True

    cpdef c_bool mkdir(self, path, c_bool recursive=True) except *:
        _check_self(self, FileSystem, "mkdir")
        cdef string dir = _store_path(path)
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().mkdir(dir, recursive)
        if not status.ok():
            raise _status_error(status)
        return True

    cpdef c_bool remove(self, path, c_bool recursive=True) except *:
        _check_self(self, FileSystem, "remove")
        cdef string pathstr = _store_path(path)
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().remove(pathstr, recursive)
        if not status.ok():
            raise _status_error(status)
        return True

    cpdef c_bool rename(self, src, dst) except *:
        _check_self(self, FileSystem, "rename")
        cdef string srcpath = _store_path(src)
        cdef string dstpath = _store_path(dst)
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().rename(srcpath, dstpath)
        if not status.ok():
            raise _status_error(status)
        return True

    cpdef FileInfo get_file_info(self, path):
        _check_self(self, FileSystem, "get_file_info")
        cdef string pathstr = _store_path(path)
        cdef vzo.VzoFileInfo info
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().getFileInfo(pathstr, &info)
        if not status.ok():
            raise _status_error(status, True)
        return FileInfo.wrap(move(info))

    cpdef c_bool exists(self, path) except *:
        _check_self(self, FileSystem, "exists")
        cdef string pathstr = _store_path(path)
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().exists(pathstr)
        if status.ok():
            return True
        if status.code() == STATUS_NOT_FOUND:
            return False
        raise _status_error(status)

    cpdef listdir(self, path, c_bool recursive=False):
        _check_self(self, FileSystem, "listdir")
        cdef string pathstr = _store_path(path)
        cdef vzo.VzoListResult result
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().listDir(pathstr, recursive, &result)
        if not status.ok():
            raise _status_error(status, True)
        # Each record is wrapped straight from the listing, without first
        # copying the listing into a list of its own.
        infos = []
        cdef size_t i
        for i in range(result.infos.size()):
            infos.append(FileInfo.wrap(move(result.infos[i])))
        return infos

    def chmod(self, path, mode):
        """
        Change file permissions.

        Parameters
        ----------
        path : str
            The absolute path to the file or directory.
        mode : int
            The new permissions, a POSIX-like bitmask.
        """
        _check_self(self, FileSystem, "chmod")
        cdef string pathstr = _store_path(path)
        cdef int16_t perm = mode
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().setPermission(pathstr, perm)
        if not status.ok():
            raise _status_error(status)
        return True

    def chown(self, path, owner=None, group=None):
        """
        Change file owner and group.

        Parameters
        ----------
        path : str
            The absolute path to the file or directory.
        owner : str, optional
            The new owner; None leaves the owner unchanged.
        group : str, optional
            The new group; None leaves the group unchanged.
        """
        _check_self(self, FileSystem, "chown")
        cdef string pathstr = _store_path(path)
        cdef string ownerstr
        cdef string groupstr
        if owner is not None:
            ownerstr = tobytes(owner)
            _refuse_zero_byte(ownerstr)
        if group is not None:
            groupstr = tobytes(group)
            _refuse_zero_byte(groupstr)
        cdef vzo.VzoStatus status
        with nogil:
            status = self._fs.get().setOwner(pathstr, ownerstr, groupstr)
        if not status.ok():
            raise _status_error(status)
        return True

    cpdef open(self, path, mode='rb', buffer_size=None):
        _check_self(self, FileSystem, "open")
        cdef FileStream stream = FileStream()
        # Recognised by equality, as a mode object's own __eq__ answers.
        if not (mode == "rb" or mode == "wb" or mode == "ab"):
            raise Exception("Mode must be 'rb' (read), 'wb' (write, new file), or 'ab' (append)")
        cdef string pathstr = _store_path(path)
        cdef int32_t c_buffer_size = 0
        if buffer_size:
            c_buffer_size = buffer_size
        cdef vzo.VzoReaderPtr rd_handle
        cdef vzo.VzoWriterPtr wr_handle
        cdef vzo.VzoStatus status
        if mode == "wb" or mode == "ab":
            if mode == "ab":
                _refuse_existing(self, pathstr, path)
            with nogil:
                status = self._fs.get().openWriter(pathstr, &wr_handle)
            if not status.ok():
                raise _status_error(status, True)
            stream.set_writer(move(wr_handle))
        else:
            with nogil:
                status = self._fs.get().openReader(pathstr, &rd_handle)
            if not status.ok():
                raise _status_error(status, True)
            stream.set_reader(move(rd_handle))
        # The stream keeps this connection, whose store its handles use.
        _stream_opened(stream, self, c_buffer_size)
        return stream

    def download(self, path, stream, buffer_size=None):
        """
        Download a remote file into a local stream or a local path.

        Parameters
        ----------
        path : str
            The remote file.
        stream : file-like object or path
            A destination with a read attribute is written to and left open;
            anything else is taken as a local path.
        buffer_size : int, optional
            The size of each read; from fs.ovk.read.buffer.size when None.
        """
        _check_self(self, FileSystem, "download")
        _refuse_at_shutdown()
        if buffer_size is None:
            buffer_size = _configured_buffer_size(self, b"fs.ovk.read.buffer.size")
            if buffer_size is not None:
                print("download_buffer_size", buffer_size)
        with self.open(path, "rb") as rh:
            rh.download(stream, buffer_size=buffer_size)

    def upload(self, path, stream, buffer_size=None):
        """
        Upload file-like object to path
        """
        _check_self(self, FileSystem, "upload")
        _refuse_at_shutdown()
        if buffer_size is None:
            buffer_size = _configured_buffer_size(self, b"fs.ovk.write.buffer.size")
        # Opening the destination empties it: a source reading that very
        # file is refused, and the source's first read is checked, before.
        _refuse_upload_of_itself(self, path, stream)
        source = _checked_source(stream, buffer_size if buffer_size else DEFAULT_BUFFER_SIZE)
        with self.open(path, "wb") as wh:
            wh.upload(source, buffer_size=buffer_size)

    def copy_file(self, src, dest, buffer_size=None):
        _check_self(self, FileSystem, "copy_file")
        _refuse_at_shutdown()
        if buffer_size is None:
            buffer_size = _configured_buffer_size(self, b"fs.ovk.read.buffer.size")
        # Opening the destination empties it: copying a file onto itself
        # would lose it.
        if _same_store_file(self, src, dest):
            raise IOError(f"cannot copy {src!r} onto itself")
        with self.open(src, "rb") as rh:
            # A size the transfer would refuse is refused before the
            # destination is emptied.
            _transfer_size(buffer_size if buffer_size else DEFAULT_BUFFER_SIZE)
            with self.open(dest, "wb") as wh:
                rh.download(wh, buffer_size=buffer_size)


cdef int _refuse_existing(FileSystem fs, const string& pathstr, path) except -1:
    # The store opens for writing by creating or truncating, so "append" to an
    # existing file would empty it: refuse before anything is opened, unless
    # the store answers that nothing is there.
    cdef vzo.VzoFileInfo info
    if _present(fs, pathstr, &info, only_not_found=True):
        raise IOError(f"cannot open {path!r} with mode 'ab': the file exists and "
                      f"the store can only create or truncate")
    return 0


# connect's warnings block changes process-wide filters; threads connecting at
# once take turns so that each restores exactly what it saved. A fork waits
# for another thread's connect in progress, so that the child starts with the
# filters restored. The forking thread then holds the lock across the fork,
# and in the child, where it is the one thread, it still owns it: releasing
# it there, as in the parent, leaves the lock free, or held once by a connect
# that the forking thread was inside of, which then ends as it began. A
# signal handler's exception can cut that wait short, and the fork goes on
# all the same: the lock is then not the forking thread's, and the child,
# where its holder does not exist, takes it afresh.
cdef object _connect_lock = threading.RLock()


def _release_connect_lock():
    if _connect_lock._is_owned():
        _connect_lock.release()


def _reset_connect_lock():
    if _connect_lock._is_owned():
        _connect_lock.release()
    else:
        _connect_lock._at_fork_reinit()


_os.register_at_fork(before=_connect_lock.acquire,
                     after_in_parent=_release_connect_lock,
                     after_in_child=_reset_connect_lock)
_hide(("_release_connect_lock", "_reset_connect_lock"))


def connect(uri='', user=None, config=None):
    """
    Connect to a store.

    Parameters
    ----------
    uri : str
        The store's URI.
    user : str
        The user name to connect as.
    config : Config, optional
        Configuration entries passed to the storage library.

    Returns
    -------
    FileSystem
        The connected file system.
    """
    cdef FileSystem fs
    cdef Config c_config
    # As the interpreter finalizes, the warnings machinery may be gone
    # already; atexit callbacks run before that and connect as usual.
    if _interpreter_finalizing():
        raise RuntimeError("can't connect at interpreter shutdown")
    with _connect_lock:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fs = FileSystem(uri=uri, user=user, config=config)
            c_config = config
            fs._connect(uri, user, c_config)
    return fs
