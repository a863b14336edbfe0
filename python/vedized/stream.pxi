# FileStream: a remote file as a Python file object over one native reader or
# writer; its transfers to and from local streams are built on transfers.pxi.


from cpython.buffer cimport PyBUF_SIMPLE, PyBuffer_Release, PyObject_GetBuffer
from libc.stdint cimport INT64_MAX, INT64_MIN, int32_t, int64_t
from libc.stdlib cimport free, malloc
from libcpp.string_view cimport string_view

cimport cython
cimport includes.libvzo as vzo


cdef int64_t _checked_sum(int64_t position, int64_t base) except? -1:
    # position + base, refused when it leaves the signed 64-bit range.
    if (base > 0 and position > INT64_MAX - base) or (base < 0 and position < INT64_MIN - base):
        raise OverflowError(
            f"seek target {position} + {base} is beyond the signed 64-bit range")
    return position + base


# The buffer size a stream opened without one records: a fixed 65536, on
# purpose not the module attribute DEFAULT_BUFFER_SIZE, which code may rebind
# and which only the transfers read; opening records 65536 whatever that
# attribute says.
cdef enum:
    OPEN_BUFFER_SIZE = 65536


cdef void _stream_opened(FileStream stream, FileSystem filesystem, int32_t buffer_size) noexcept:
    # What FileSystem.open hands a stream besides its handle: the FileSystem
    # whose store the handle uses, kept until the handles are gone, and the
    # buffer size asked for, 0 when none was.
    stream._filesystem = filesystem
    stream.buffer_size = buffer_size if buffer_size != 0 else OPEN_BUFFER_SIZE


# Holding its FileSystem makes the stream take part in cyclic garbage
# collection; the collector must never drop that reference before the
# handles that use its store are released, which only deallocation does.
@cython.no_gc_clear
cdef class FileStream(_Weakrefable):
    """
       The class for file streams.
    """

    _default_chunk_size = 1048576

    def __cinit__(self, *args, **kwargs):
        self.is_readable = False
        self.is_writable = False
        self.buffer_size = 0

    def __del__(self):
        # The interpreter's finaliser: it runs once, before deallocation, and
        # may resurrect the stream (a subclass's close may keep a reference to
        # it), in which case deallocation waits for the last reference. An
        # exception from close cannot propagate; it is printed and reported
        # as unraisable.
        try:
            if not self.closed:
                self.close()
        except BaseException:
            # The context names __dealloc__, though this is __del__: callers
            # of sys.unraisablehook match on the exact text.
            _report_unraisable(b"_fs.FileStream.__dealloc__")

    def __dealloc__(self):
        # Only native handles are released here: their destructors close a
        # native stream still open. They go before the reference to the
        # FileSystem, whose store they use.
        self.reader.reset()
        self.writer.reset()

    cdef set_reader(self, vzo.VzoReaderPtr handle):
        if not handle:
            raise ValueError("FileStream.set_reader needs a reader, got an empty handle")
        self.reader.swap(handle)
        self.is_readable = True

    cdef set_writer(self, vzo.VzoWriterPtr handle):
        if not handle:
            raise ValueError("FileStream.set_writer needs a writer, got an empty handle")
        self.writer.swap(handle)
        self.is_writable = True

    cdef vzo.VzoReader* get_reader(self) except NULL:
        self._assert_readable()
        if not self.reader:
            # A subclass's check let through a stream without a reader.
            raise IOError("only valid on readable files")
        return self.reader.get()

    cdef vzo.VzoWriter* get_writer(self) except NULL:
        self._assert_writable()
        if not self.writer:
            raise IOError("only valid on writable files")
        return self.writer.get()

    def __repr__(self):
        return (f"<vedized.{type(self).__name__} closed={self.closed} "
                f"seekable={self.seekable} is_writable={self.is_writable} "
                f"is_readable={self.is_readable}>")

    @property
    def closed(self):
        """Whether the stream is closed; a stream without a handle is."""
        if self.is_readable and self.is_writable:
            return self.reader.get().closed() and self.writer.get().closed()
        if self.is_readable:
            return self.reader.get().closed()
        if self.is_writable:
            return self.writer.get().closed()
        return True

    @property
    def mode(self):
        """'rb' for a read stream, 'wb' for a write stream, 'rb+' for a stream
        given both a reader and a writer (only native callers make one)."""
        if self.is_readable and self.is_writable:
            return "rb+"
        if self.is_readable:
            return "rb"
        if self.is_writable:
            return "wb"
        raise ValueError("File object is malformed, has no mode")

    @property
    def seekable(self):
        """Whether the stream can seek: read streams only."""
        return self.is_readable and not self.is_writable

    @property
    def buffer_size(self):
        """The buffer size requested when the file was opened."""
        return self.buffer_size

    def __enter__(self):
        _check_self(self, FileStream, "__enter__")
        return self

    def __exit__(self, exc_type, exc_value, tb):
        _check_self(self, FileStream, "__exit__")
        if not self.closed:
            self.close()

    def readable(self):
        _check_self(self, FileStream, "readable")
        self._assert_open()
        return self.is_readable

    def writable(self):
        _check_self(self, FileStream, "writable")
        self._assert_open()
        return self.is_writable

    def close(self):
        _check_self(self, FileStream, "close")
        if self.closed:
            return
        cdef vzo.VzoStatus status
        cdef vzo.VzoReader* rd = self.reader.get()
        cdef vzo.VzoWriter* wr = self.writer.get()
        if self.is_readable and rd != NULL:
            with nogil:
                status = rd.close()
        elif self.is_writable and wr != NULL:
            with nogil:
                status = wr.close()
        if not status.ok():
            raise _status_error(status)

    def _assert_open(self):
        _check_self(self, FileStream, "_assert_open")
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _assert_readable(self):
        _check_self(self, FileStream, "_assert_readable")
        self._assert_open()
        if not self.is_readable:
            raise IOError("only valid on readable files")

    def _assert_writable(self):
        _check_self(self, FileStream, "_assert_writable")
        self._assert_open()
        if not self.is_writable:
            raise IOError("only valid on writable files")

    def _assert_seekable(self):
        _check_self(self, FileStream, "_assert_seekable")
        self._assert_open()
        if not self.seekable:
            raise IOError("only valid on seekable files")

    def size(self):
        _check_self(self, FileStream, "size")
        cdef vzo.VzoReader* handle = self.get_reader()
        cdef int64_t size = -1
        cdef vzo.VzoStatus status
        with nogil:
            status = handle.getFileLength(&size)
        if not status.ok():
            raise _status_error(status)
        return size

    def tell(self):
        _check_self(self, FileStream, "tell")
        cdef int64_t offset = -1
        cdef vzo.VzoStatus status
        cdef vzo.VzoReader* rd_handle
        cdef vzo.VzoWriter* wr_handle
        if self.is_readable:
            rd_handle = self.get_reader()
            with nogil:
                status = rd_handle.tell(&offset)
        else:
            wr_handle = self.get_writer()
            with nogil:
                status = wr_handle.tell(&offset)
        if not status.ok():
            raise _status_error(status)
        return offset

    def flush(self):
        _check_self(self, FileStream, "flush")
        self._assert_open()
        cdef vzo.VzoWriter* handle
        cdef vzo.VzoStatus status
        if self.is_writable:
            handle = self.get_writer()
            with nogil:
                status = handle.flush()
            if not status.ok():
                raise _status_error(status)

    def write(self, data):
        """
        Write bytes or any bytes-like object to the file.

        Parameters
        ----------
        data : bytes-like
            The bytes to write; the object's buffer is held for the call.
        """
        _check_self(self, FileStream, "write")
        self._assert_writable()
        cdef vzo.VzoWriter* handle = self.get_writer()
        cdef Py_buffer view
        cdef vzo.VzoStatus status
        # The export keeps a mutable buffer from being resized or freed while
        # the interpreter lock is released.
        PyObject_GetBuffer(data, &view, PyBUF_SIMPLE)
        try:
            with nogil:
                status = handle.write(string_view(<const char*>view.buf, <size_t>view.len))
        finally:
            PyBuffer_Release(&view)
        if not status.ok():
            raise _status_error(status)

    def read(self, nbytes=None):
        """
        Read bytes from the current position.

        Parameters
        ----------
        nbytes : int, optional
            The number of bytes to read; all the rest of the file when None.
        """
        _check_self(self, FileStream, "read")
        cdef int64_t c_nbytes
        self._assert_readable()
        if nbytes is None:
            if not self.seekable:
                bs = self._default_chunk_size
                chunks = []
                while True:
                    chunk = self.read(bs)
                    if not chunk:
                        break
                    chunks.append(chunk)
                return b"".join(chunks)
            c_nbytes = self.size() - self.tell()
            # Past the end of the file there is nothing left to read.
            if c_nbytes < 0:
                c_nbytes = 0
        else:
            c_nbytes = nbytes
        cdef vzo.VzoReader* handle = self.get_reader()
        return _read_bytes(handle, c_nbytes)

    def pread(self, int64_t nbytes, int64_t offset):
        """
        Read bytes at an absolute offset without moving the stream.

        Parameters
        ----------
        nbytes : int
            The number of bytes to read.
        offset : int
            The offset in the file to read from.
        """
        _check_self(self, FileStream, "pread")
        cdef vzo.VzoReader* handle = self.get_reader()
        return _read_bytes(handle, nbytes, offset, True)

    cpdef seek(self, int64_t position, int whence=0):
        """
        Move the stream's position and return the new position.

        Parameters
        ----------
        position : int
            The offset, relative to what whence names.
        whence : int, default 0
            0: the start of the file, 1: the current position, 2: its end.
        """
        _check_self(self, FileStream, "seek")
        cdef vzo.VzoReader* handle
        cdef vzo.VzoStatus status
        cdef int64_t base = 0
        cdef int64_t target
        self._assert_seekable()
        if self.is_readable:
            handle = self.get_reader()
            if whence not in (0, 1, 2):
                raise ValueError("Invalid value of whence: {0}".format(whence))
            with nogil:
                if whence == 1:
                    status = handle.tell(&base)
                elif whence == 2:
                    status = handle.getFileLength(&base)
            if not status.ok():
                raise _status_error(status)
            target = _checked_sum(position, base)
            with nogil:
                status = handle.seek(target)
            if not status.ok():
                raise _status_error(status)
        return self.tell()

    def readall(self):
        _check_self(self, FileStream, "readall")
        return self.read()

    def readline(self, size=None):
        _check_self(self, FileStream, "readline")
        raise UnsupportedOperation()

    def readlines(self, hint=None):
        _check_self(self, FileStream, "readlines")
        raise UnsupportedOperation()

    def truncate(self):
        _check_self(self, FileStream, "truncate")
        raise UnsupportedOperation()

    def writelines(self, lines):
        _check_self(self, FileStream, "writelines")
        self._assert_writable()
        for line in lines:
            self.write(line)

    def download(self, stream_or_path, buffer_size=None):
        """
        Read this file from its current position to its end into a local
        stream, or into a local file created at a path.

        Parameters
        ----------
        stream_or_path : file-like object or path
            A destination with a read attribute is written to and left open;
            anything else (a path, or a file descriptor) is opened with
            open(..., "wb") and closed at the end.
        buffer_size : int, optional
            The size of each read; DEFAULT_BUFFER_SIZE when not given.
        """
        _check_self(self, FileStream, "download")
        _refuse_at_shutdown()
        cdef vzo.VzoReader* handle = self.get_reader()
        bs = buffer_size if buffer_size else DEFAULT_BUFFER_SIZE
        # Checked before a local file is created, so a bad size empties none.
        cdef int32_t c_buffer_size = _transfer_size(bs)
        # A destination without a read attribute, whatever makes its lookup
        # fail, is a path, or a number that the built-in open takes for a
        # file descriptor; the writer thread closes what was opened here.
        # Text, bytes and ints have no such attribute: known without raising.
        cdef bint is_stream = False
        if not (type(stream_or_path) is str or type(stream_or_path) is bytes
                or type(stream_or_path) is int):
            try:
                getattr(stream_or_path, "read")
                is_stream = True
            except Exception:
                pass
        opened = None
        if is_stream:
            stream = stream_or_path
        else:
            stream = opened = open(stream_or_path, "wb")
        cdef _ChunkWriter writer = _ChunkWriter(stream, opened)
        cdef char* scratch = <char*>malloc(<size_t>c_buffer_size)
        cdef bint at_end = False
        try:
            if scratch == NULL:
                raise MemoryError("Failed to allocate {0} bytes".format(bs))
            writer.start()
            while not at_end:
                if not writer.put(_read_chunk(handle, scratch, c_buffer_size, &at_end)):
                    break
        except BaseException:
            free(scratch)
            writer.abandon()
            raise
        free(scratch)
        writer.finish()

    def upload(self, stream, buffer_size=None):
        """
        Write from a source stream to this file.

        Parameters
        ----------
        stream : file-like object
            Source stream to pipe to this file.
        buffer_size : int, optional
            The buffer size to use for data transfers.
        """
        _check_self(self, FileStream, "upload")
        _refuse_at_shutdown()
        self._assert_writable()
        bs = buffer_size if buffer_size else DEFAULT_BUFFER_SIZE
        cdef _ChunkWriter writer = _ChunkWriter(self, None)
        try:
            writer.start()
            while True:
                chunk = stream.read(bs)
                if not chunk:
                    break
                if not writer.put(_immutable_chunk(chunk)):
                    break
        except BaseException:
            writer.abandon()
            raise
        writer.finish()

    def __iter__(self):
        self._assert_readable()
        return self

    def __next__(self):
        line = self.readline()
        if not line:
            raise StopIteration
        return line


# FileStream counts as a virtual subclass of io.BufferedIOBase, inheriting
# none of its methods.
BufferedIOBase.register(FileStream)
