# Transfers: what moves whole files between a remote stream and a local one.
# FileStream.download and upload, and FileSystem.download, upload and
# copy_file, are built on these pieces: the default and the checked buffer
# size, the chunks, the writer thread with its bounded queue, and the checks
# made before a destination is emptied.


from cpython.buffer cimport PyBUF_SIMPLE, PyBuffer_Release, PyObject_GetBuffer
from cpython.bytes cimport PyBytes_FromStringAndSize
from cpython.exc cimport PyErr_CheckSignals
from cpython.object cimport PyObject
from libc.stdint cimport INT32_MAX, int32_t
from libcpp.string cimport string
from libcpp.string_view cimport string_view

cimport includes.libvzo as vzo


# The size of a transfer's reads when the caller gives none; the transfers
# look it up at each call, so rebinding it changes later transfers.
DEFAULT_BUFFER_SIZE = 65536


cdef extern from "chunk_handoff.h" namespace "vedized":
    cdef cppclass ChunkHandoff:
        # Interpreter lock held.
        int offer(PyObject* chunk) except +
        PyObject* tryTake() except +
        void clear() except +
        void close() except +
        bint stop() except +
        void finish() except +
        void end()
        # Interpreter lock released.
        void waitForRoom(int timeout_ms) except + nogil
        bint waitEnded(int timeout_ms) except + nogil
        PyObject* take() except + nogil

    enum:
        OFFER_QUEUED "vedized::ChunkHandoff::kQueued"
        OFFER_FULL "vedized::ChunkHandoff::kFull"


cdef extern from *:
    """
    // Whether the interpreter is finalizing, when it runs no new thread.
    #if PY_VERSION_HEX >= 0x030D0000
    #define vzo_interpreter_finalizing() Py_IsFinalizing()
    #else
    #define vzo_interpreter_finalizing() _Py_IsFinalizing()
    #endif
    """
    bint _interpreter_finalizing "vzo_interpreter_finalizing"()


# How long a wait for the writer lasts before signal handlers get to run.
cdef enum:
    POLL_MS = 10

# How many times in a row a destination's write may take nothing of what is
# left of a chunk before the transfer gives up on it.
cdef enum:
    MAX_EMPTY_WRITES = 16


cdef int32_t _transfer_size(object size) except -1:
    # A download's buffer size, converted once for the allocation and the
    # reads: a positive count that fits a signed 32-bit read size. A value
    # that truncates to 0 (0.5) would ask every read for nothing and never
    # reach the end of the file.
    cdef size_t count = size
    if count > <size_t>INT32_MAX:
        raise OverflowError("value too large to convert to int32_t")
    if count == 0:
        raise ValueError(f"buffer size {size!r} is less than one byte")
    return <int32_t>count


cdef object _read_chunk(vzo.VzoReader* handle, char* scratch, int32_t size, bint* at_end):
    # The next chunk of a download as a new bytes object of at most size
    # bytes, read into the transfer's scratch block with the interpreter lock
    # released (the writer thread runs meanwhile) and copied into the chunk.
    # *at_end is set at the end of the file.
    return _read_bytes(handle, size, 0, False, scratch, at_end)


cdef object _immutable_chunk(object chunk):
    # A chunk as it waits in a transfer's queue. A bytes object cannot
    # change and goes as it is; any other bytes-like object is copied, since
    # a source may refill the same buffer for its next read. Anything without
    # the buffer interface (a str from a text-mode source) raises TypeError.
    if type(chunk) is bytes:
        return chunk
    cdef Py_buffer view
    PyObject_GetBuffer(chunk, &view, PyBUF_SIMPLE)
    try:
        return PyBytes_FromStringAndSize(<const char*>view.buf, view.len)
    finally:
        PyBuffer_Release(&view)


cdef inline int _write_chunk(object write, object chunk) except -1:
    # Hands a chunk to the destination's write. None means taken whole: it
    # is FileStream.write's own answer, and that of many writers that take
    # everything. A count smaller than the chunk (a raw file's, as a socket
    # with a timeout gives once its send buffer is full) is followed up.
    taken = write(chunk)
    if taken is None:
        return 0
    return _write_rest(write, chunk, taken)


cdef int _write_rest(object write, object chunk, object taken) except -1:
    # Gives write what is left of chunk until it has taken all of it, as
    # io.BufferedWriter does with a raw file: a count is an int, and
    # anything else (a bool, which is no count, or whatever a writer
    # returns) means taken whole. A count outside what was given, or a write
    # that keeps taking nothing, is a failure: bytes would be lost.
    cdef Py_ssize_t size = len(chunk)
    cdef Py_ssize_t done = 0
    cdef int empty = 0
    tail = None
    while isinstance(taken, int) and not isinstance(taken, bool):
        if taken < 0 or taken > size - done:
            raise OSError(f"write() returned invalid length {taken} "
                          f"(should have been between 0 and {size - done})")
        done += <Py_ssize_t>taken
        if done == size:
            break
        empty = empty + 1 if taken == 0 else 0
        if empty == MAX_EMPTY_WRITES:
            raise OSError(f"write() took none of the {size - done} bytes left of a chunk "
                          f"{empty} times in a row")
        if tail is None:
            tail = memoryview(chunk)
        taken = write(tail[done:])
    return 0


cdef int _refuse_at_shutdown() except -1:
    # An interpreter that finalizes runs no new thread, and before 3.12 it
    # starts one all the same, which never runs: a transfer then is refused
    # before it opens or empties anything, in the words of threading's own
    # refusal.
    if _interpreter_finalizing():
        raise RuntimeError("can't create new thread at interpreter shutdown")
    return 0


# Whether the thread start bound at import is the interpreter's own, so that
# the writer can be a genuine thread. gevent's and eventlet's monkey-patching,
# done before this module is imported as they ask, put a green thread's start
# in its place: a green thread runs only when its caller yields, and a
# producer waiting for its writer in native code never does. Without a
# genuine start the producer writes each chunk itself.
cdef bint _genuine_thread_start = (
    type(_start_new_thread) is type(len)
    and getattr(_start_new_thread, "__self__", None) is _thread_module)


cdef int _install_thread_hooks() except -1:
    # What a thread that threading starts does first: install the hooks set
    # with threading.settrace and setprofile, through which tracers,
    # profilers and coverage tools follow new threads.
    trace = _threading._trace_hook
    if trace:
        _sys.settrace(trace)
    profile = _threading._profile_hook
    if profile:
        _sys.setprofile(profile)
    return 0


# What a transfer's writer is.
cdef enum _WriterMode:
    # Not started: nothing runs, and a local file the transfer opened is the
    # producer's to close.
    _UNSTARTED
    # The writer thread runs; the producer waits for its end.
    _THREADED
    # No genuine thread could be had: the producer writes each chunk itself.
    _INLINE


cdef class _ChunkWriter:
    # The writer thread of one transfer and what it shares with the
    # producer: a queue of at most 50 chunks, each handed to the
    # destination's write in the order produced, and its tail again when
    # write took only part of it. The producer returns or raises once the
    # thread's body has ended, or, when it was told to stop and a further
    # interrupt comes while it is still inside a write to anything but the
    # store, at once: the body then ends by itself when that write returns,
    # and touches nothing of the caller's after it. Where no genuine thread
    # can be had, the producer writes each chunk itself as it comes.
    #
    # The queue is native (chunk_handoff.h) and the thread is the
    # interpreter's own, started through _thread: a Ctrl-C can land at any
    # bytecode of the producer's thread, and queue.Queue and
    # threading.Thread.start take locks in `with` blocks that an exception
    # raised there leaves held, hanging the transfer for good. Nothing here
    # runs bytecode while holding the queue's lock, and starting the thread
    # runs none.
    #
    # Both ways keep the same rules. Whatever comes out of the source or the
    # store (a failed read, a source's read that raises, of any class) lets
    # the chunks produced before it be written first. An exception that a
    # signal handler raises at the transfer's own checks stops the writer
    # after the write in progress. The first failure is the one raised,
    # whether the producer or the writer met it.
    cdef ChunkHandoff handoff
    cdef object destination
    # A local file the transfer opened itself, closed by the thread at its
    # end, or by the producer when no thread runs.
    cdef object opened
    # The thread's first exception, raised in the producer after its end.
    cdef object error
    cdef _WriterMode mode
    # The destination's write, looked up once, when the producer writes
    # each chunk itself.
    cdef object inline_write
    # Whether the destination is a stream of the store, whose writes are
    # always waited for: one that landed after the call had returned could
    # overwrite what the caller wrote since.
    cdef bint into_store

    def __cinit__(self, destination, opened):
        self.destination = destination
        self.opened = opened
        self.into_store = isinstance(destination, FileStream)

    def __dealloc__(self):
        # A running thread holds this object until its body has ended, so
        # nothing is left to wait for here: only chunks still queued go.
        self.handoff.clear()

    cdef int start(self) except -1:
        # As for the threads of the threading module, the interpreter gives
        # the thread its state before it runs, counts it and sizes its stack
        # as threading.stack_size() says; from 3.12 on it also refuses it at
        # shutdown, which the transfers' own check has done before on every
        # version. Where the start is not the interpreter's own, or fails
        # (the system's limits; 3.12.0 to 3.12.2 refuse threads in atexit
        # callbacks and in threads still running after the main script has
        # ended), the producer writes each chunk itself, so that a
        # destination it has already opened, and emptied, is still written
        # in full.
        #
        # A start can fail after the thread has begun (memory running out as
        # it returns the thread's id). Such a thread cannot run before this
        # one lets go of the interpreter lock, by which time the mode says
        # it was not meant to: it returns at once.
        if _genuine_thread_start:
            self.mode = _THREADED
            try:
                _start_new_thread(self._body, ())
                return 0
            except Exception:
                pass
            except BaseException:
                self.mode = _UNSTARTED
                raise
        self.mode = _INLINE
        self.inline_write = self.destination.write
        return 0

    def _body(self):
        # The thread's function. Once the body has ended it holds nothing of
        # the caller's, and a producer still waiting goes on only once the
        # thread has let go of the interpreter lock as it ends.
        _check_self(self, _ChunkWriter, "_body")
        if self.mode != _THREADED:
            return
        self._run()
        self.destination = None
        self.opened = None
        self.handoff.end()

    cdef void _run(self) noexcept:
        # Write every chunk until the producer closes the queue and it is
        # empty, or stops it. A failure ends the loop and is kept for the
        # producer.
        cdef PyObject* raw
        try:
            _install_thread_hooks()
            write = self.destination.write
            while True:
                raw = self.handoff.tryTake()
                if raw == NULL:
                    with nogil:
                        raw = self.handoff.take()
                    if raw == NULL:
                        break
                chunk = <object>raw
                _bytes_release(raw)  # the reference the queue held
                _write_chunk(write, chunk)
                chunk = None
        except BaseException as exc:
            self.error = exc
        self.handoff.finish()
        if self.opened is not None:
            try:
                self.opened.close()
            except BaseException as exc:
                if self.error is None:
                    self.error = exc

    cdef bint put(self, object chunk) except -1:
        # Queues a chunk, waiting for room as long as the thread takes
        # chunks; False, with the chunk dropped, once it has stopped. Without
        # a thread the chunk is written at once. Signal handlers run at every
        # chunk and during the wait, so that a Ctrl-C ends the transfer
        # soon, native reads and all.
        if self.mode == _INLINE:
            _write_chunk(self.inline_write, chunk)
            self._check_signals()
            return True
        cdef int outcome = self.handoff.offer(<PyObject*>chunk)
        while outcome == OFFER_FULL:
            with nogil:
                self.handoff.waitForRoom(POLL_MS)
            self._check_signals()
            outcome = self.handoff.offer(<PyObject*>chunk)
        self._check_signals()
        return outcome == OFFER_QUEUED

    cdef int _check_signals(self) except -1:
        # Runs the signal handlers. Whatever one raises, of any class (a
        # KeyboardInterrupt, a deadline's TimeoutError), stops the thread
        # after the write in progress: the caller wants out now, not once
        # the queue has drained.
        try:
            PyErr_CheckSignals()
        except BaseException:
            self.handoff.stop()
            raise
        return 0

    cdef int finish(self) except -1:
        # The producer's normal end: every queued chunk is written, then the
        # thread's own failure, if any, is raised.
        if self.mode != _THREADED:
            # Every chunk was written inline: only a local file opened for
            # the transfer is left to close, and its failure is raised.
            if self.opened is not None:
                self.opened.close()
            return 0
        self.handoff.close()
        self._wait()
        if self.error is not None:
            raise self.error
        return 0

    cdef int abandon(self) except -1:
        # The producer failed; its except clause raises the failure once
        # this returns. The thread writes what was queued, unless a signal
        # handler's exception at the transfer's checks has stopped it
        # already; then it ends after the write in progress. A failure the
        # thread met before the producer's own came first, and is raised in
        # its place, with the producer's as its context.
        if self.mode == _THREADED:
            first = self.error
            self.handoff.close()
            self._wait()
            if first is not None:
                raise first
        elif self.opened is not None:
            # Its close failing (a pipe with no reader, a full disk) does not
            # replace the failure under way, as the thread's does not. An
            # interrupt landing in it goes on, with that failure as its
            # context, as one does while the thread is waited for.
            try:
                self.opened.close()
            except Exception:
                pass
        return 0

    cdef int _wait(self) except -1:
        # Waits for the thread's body to end, running the signal handlers
        # meanwhile. The first exception one raises stops the thread after
        # the write in progress and is raised once the body has ended. One
        # raised when the thread is stopped already ends the wait at once,
        # with the earlier one as its context: the write in progress may
        # never return (a pipe or a socket whose reader has stopped), and a
        # further Ctrl-C must still get the caller out. A write into the
        # store is the exception: it is always waited for, and such further
        # exceptions are dropped, so that nothing of the transfer reaches
        # the store once the call has returned or raised. The queued chunks
        # go either way.
        cdef bint ended = False
        pending = None
        while True:
            with nogil:
                ended = self.handoff.waitEnded(POLL_MS)
            if ended:
                break
            try:
                PyErr_CheckSignals()
            except BaseException as exc:
                if not self.handoff.stop():
                    pending = exc
                    continue
                if self.into_store:
                    continue
                self.handoff.clear()
                if pending is not None:
                    exc.__context__ = pending
                raise
        self.handoff.clear()
        if pending is not None:
            raise pending
        return 0


cdef class _Prefetched:
    # A source whose first read was made already, before the destination
    # was opened: it answers the first read with that chunk and hands every
    # later one to the source.
    cdef object first
    cdef object source
    cdef bint taken

    def __cinit__(self, first, source):
        self.first = first
        self.source = source

    def read(self, size=-1):
        _check_self(self, _Prefetched, "read")
        if self.taken:
            return self.source.read(size)
        self.taken = True
        chunk, self.first = self.first, None
        return chunk


cdef object _configured_buffer_size(FileSystem fs, const string& key):
    # The size configured on the connection, read afresh at every transfer;
    # None when the connection has no configuration or the key is absent.
    if not fs._config or not fs._config.get().contains(key):
        return None
    return fs._config.get().getInt64(key, 1048576)


cdef bint _same_store_file(FileSystem fs, object a, object b) except -1:
    # Whether the store answers that two paths name one existing entry, by
    # the normalised paths of their file statuses: the store alone knows how
    # it reads a path. A path that is not there is no other's twin, and the
    # transfer goes on to fail, if it does, where it would have anyway; a
    # lookup that fails otherwise is raised, since the safe side is never to
    # empty a file. A path that is neither text nor bytes reaches the store
    # only through an override of open, and is left to it. b, the
    # destination, is looked up first: it is usually new, and then one
    # lookup settles it.
    if not isinstance(a, (str, bytes)) or not isinstance(b, (str, bytes)):
        return False
    cdef string a_path = _store_path(a)
    cdef string b_path = _store_path(b)
    cdef vzo.VzoFileInfo a_info
    cdef vzo.VzoFileInfo b_info
    if not _present(fs, b_path, &b_info):
        return False
    return _present(fs, a_path, &a_info) and a_info.path == b_info.path


cdef int _refuse_upload_of_itself(FileSystem fs, object path, object source) except -1:
    # A source that is a stream reading the destination itself, through
    # this connection or another one to the same store, would be emptied
    # before its first read.
    if not isinstance(source, FileStream):
        return 0
    cdef FileStream stream = <FileStream>source
    if not stream.reader or not isinstance(stream._filesystem, FileSystem):
        return 0
    cdef FileSystem origin = <FileSystem>stream._filesystem
    if origin._fs.get() != fs._fs.get() and (origin._uri.empty() or origin._uri != fs._uri):
        return 0
    cdef string_view name
    if not stream.reader.get().name(&name).ok():
        return 0
    if _same_store_file(fs, <bytes>name.data()[:name.size()], path):
        raise IOError(f"cannot upload {path!r} from a stream reading that very file")
    return 0


cdef bint _can_seek(object source) except -1:
    # A FileStream says so through its seekable property, anything else
    # through its seekable() method, when it has one.
    if isinstance(source, FileStream):
        return bool(source.seekable)
    seekable = getattr(source, "seekable", None)
    return seekable is not None and bool(seekable())


cdef object _checked_source(object source, object size):
    # Opening an upload's destination empties it, so the source's first
    # read is made and checked before: a source that fails, or gives
    # something that is not bytes-like, leaves the destination as it was.
    # A source that can seek is put back where it was and handed on itself;
    # one that cannot is handed on through a wrapper that answers its first
    # read with the chunk read here.
    if _can_seek(source):
        position = source.tell()
        first = source.read(size)
        source.seek(position)
        if first and type(first) is not bytes:
            _immutable_chunk(first)
        return source
    first = source.read(size)
    if first:
        first = _immutable_chunk(first)
    return _Prefetched(first, source)


cdef _hide(names):
    # Drops names from the module's namespace: the private helper classes
    # above are no part of its interface, and the code that uses them holds
    # their types directly.
    namespace = globals()
    for name in names:
        del namespace[name]


_hide(("_ChunkWriter", "_Prefetched"))
