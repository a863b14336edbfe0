// Streams: opening, reading straight into the caller's buffer, writing,
// positioning and closing. A stream's descriptor is closed only when no
// call is inside it, so a close or free from another thread never pulls it
// out from under a running read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include "errors.h"
#include "export.h"
#include "faults.h"
#include "gate.h"
#include "operations.h"
#include "pool.h"
#include "resolve.h"
#include "target.h"

namespace {

// Bit 0 of state is the closed flag and each call inside the stream adds kOneCall, so state 5
// means closed with two calls inside, and exactly kClosed means closed with none.
constexpr uint64_t kClosed = 1;
constexpr uint64_t kOneCall = 2;

// The most one read or write system call moves on Linux.
constexpr size_t kMaxTransfer = 0x7ffff000;

}  // namespace

// The call is counted before the flag is looked at. A concurrent markClosed then either sees the
// count and leaves the release to the last leave, or this call sees the flag and backs out through
// leave, which may itself release.
bool vzo_io_context_s::enter() {
  uint64_t previous = state.fetch_add(kOneCall, std::memory_order_acquire);
  if (!(previous & kClosed)) return true;
  leave();
  return false;
}

void vzo_io_context_s::leave() {
  // Only the step that brings state down to exactly kClosed releases, so an open stream never
  // loses its descriptor here.
  uint64_t now = state.fetch_sub(kOneCall, std::memory_order_acq_rel) - kOneCall;
  // The last call out of a closed stream releases the descriptor.
  if (now == kClosed) releaseDescriptor(nullptr);
}

// False only when the stream was already closed. The descriptor is closed here only if no call was
// inside (previous == 0). Otherwise the last leave closes it, *error stays 0, and a failure of
// that later close is reported to nobody.
bool vzo_io_context_s::markClosed(int* error) {
  *error = 0;
  uint64_t previous = state.fetch_or(kClosed, std::memory_order_acq_rel);
  if (previous & kClosed) return false;
  if (previous == 0) releaseDescriptor(error);
  return true;
}

// Blocks until releaseDescriptor has run, whichever thread ran it; freeing the stream must wait
// for this, since release touches the stream.
void vzo_io_context_s::drain() {
  std::unique_lock<std::mutex> lock(drainMutex);
  drained.wait(lock, [this] { return released; });
}

void vzo_io_context_s::releaseDescriptor(int* error) {
  // exchange makes a second release close nothing; that can happen when a call enters a stream
  // already closed with no calls inside and then leaves. An EINTR from close is not passed on.
  int descriptor = fd.exchange(-1);
  if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR && error) *error = errno;
  // The stream may be freed as soon as the mutex is let go.
  std::lock_guard<std::mutex> lock(drainMutex);
  released = true;
  drained.notify_all();
}

namespace vzo_store {

namespace {

// Holds a stream entered for the length of one call.
class StreamCall {
 public:
  // Checks that ctx has a stream of the right direction that is still open;
  // otherwise ctx fails and ok() is false. Once in, applies the call's
  // injected delay, so that a close meanwhile finds the call in flight.
  StreamCall(vzo_handle_ctx_s& ctx, Call call, bool reading, bool writing)
      : _stream(ctx.stream) {
    // A call that only reads (reading) needs a read stream and one that only writes needs a write
    // stream; with both false, as for flush, seek, tell and the length, either direction is
    // accepted.
    const char* op = callName(call);
    if (!_stream) {
      fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, "", "no stream given");
    } else if ((reading && _stream->writable) || (writing && !_stream->writable)) {
      fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, _stream->path,
           _stream->writable ? "the stream is open for writing" : "the stream is open for reading");
    } else if (!_stream->enter()) {
      fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, _stream->path, "the stream is closed");
    } else {
      _entered = true;
      if (ctx.faults) ctx.faults->delay(call);
    }
  }
  StreamCall(const StreamCall&) = delete;
  StreamCall& operator=(const StreamCall&) = delete;
  // Leaves only after a successful enter, so a failed check never takes back a count it did not
  // add.
  ~StreamCall() {
    if (_entered) _stream->leave();
  }

  bool ok() const { return _entered; }
  // While this call is entered the descriptor is not released, so the value loaded is the one the
  // stream opened with.
  int fd() const { return _stream->fd.load(std::memory_order_relaxed); }
  const std::string& path() const { return _stream->path; }

 private:
  vzo_io_context_s* _stream;
  bool _entered = false;
};

// Reports error through failErrno and yields -2, the failed count every stream call returns.
int64_t failCount(vzo_handle_ctx_s& ctx, const char* op, const std::string& path, int error) {
  failErrno(ctx, op, path, error);
  return -2;
}

// One read or pread system call into buffer, shaped by the test options.
// Bytes delivered, -1 at the end of the file, -2 on failure.
int64_t readOnce(vzo_handle_ctx_s& ctx, Call which, char* buffer, size_t length,
                 int64_t offset, bool positional) {
  const char* op = callName(which);
  StreamCall call(ctx, which, true, false);
  if (!call.ok()) return -2;
  if (!buffer && length > 0) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(), "no buffer given");
    return -2;
  }
  // The end of the range must fit in int64_t; an offset of INT64_MAX - 10 with 20 bytes is refused
  // before any system call.
  if (positional && (offset < 0 || static_cast<uint64_t>(offset) + length >
                                       static_cast<uint64_t>(INT64_MAX))) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(),
         "bad offset " + std::to_string(offset) + " for " + std::to_string(length) + " bytes");
    return -2;
  }
  // A zero length answers 0 before the test options or any system call, which keeps it apart from
  // -1 at the end of the file.
  if (length == 0) return 0;
  if (ctx.faults) {
    if (ctx.faults->takeZeroRead()) return 0;
    length = ctx.faults->clampRead(length);
  }
  // A larger request becomes a short read of kMaxTransfer bytes; the caller sees the smaller count
  // and reads again.
  if (length > kMaxTransfer) length = kMaxTransfer;
  ssize_t count;
  // Interrupted calls are retried, so EINTR never reaches the caller.
  do {
    count = positional ? ::pread(call.fd(), buffer, length, offset)
                       : ::read(call.fd(), buffer, length);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return failCount(ctx, op, call.path(), errno);
  if (count == 0) return -1;
  return ctx.faults ? ctx.faults->reportRead(count) : count;
}

int64_t positionCall(vzo_handle_ctx_s& ctx, Call which, off_t offset, int whence) {
  const char* op = callName(which);
  // Neither direction is required, so both read and write streams can be positioned.
  StreamCall call(ctx, which, false, false);
  if (!call.ok()) return -2;
  off_t position = ::lseek(call.fd(), offset, whence);
  if (position < 0) return failCount(ctx, op, call.path(), errno);
  return position;
}

}  // namespace

vzo_io_context_s* open(vzo_handle_ctx_s& ctx, const char* raw, int32_t flags,
                       int32_t permission) {
  static const char op[] = "open";
  StorePath path;
  if (!prepare(ctx, op, raw, &path)) return nullptr;
  // The flags must equal one of the two values exactly; combinations are refused.
  bool writing = flags == VZO_OPEN_WRITE;
  if (!writing && flags != VZO_OPEN_READ) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, path.text(),
         "unknown open flags " + std::to_string(flags));
    return nullptr;
  }
  if (path.isRoot()) {
    fail(ctx, VZO_ERR_WRONG_KIND, op, path.text(), "is a directory");
    return nullptr;
  }
  Fd parent = openDirectory(*ctx.store, path.parentRelative());
  // Only a missing directory on the way triggers creation; ENOTDIR or ELOOP still fails, and a
  // read never creates anything.
  if (!parent.valid() && writing && errno == ENOENT) {
    // Writing creates missing parent directories, as an object store does.
    parent = openDirectoryCreating(*ctx.store, path.parentRelative(), 0777);
  }
  if (!parent.valid()) return failErrno(ctx, op, path.text(), errno), nullptr;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  int common = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // The permission loses any execute and special bits through the 0666 mask; O_TRUNC empties an
  // existing file for writing.
  Fd file(writing ? ::openat(parent.get(), path.name(), O_WRONLY | O_CREAT | O_TRUNC | common,
                             static_cast<mode_t>(permission) & 0666)
                  : ::openat(parent.get(), path.name(), O_RDONLY | common));
  struct stat info;
  // The kind is checked on the opened descriptor rather than by path, so it is the kind of what
  // was actually opened; a directory reports EISDIR and any other non-regular file ENXIO.
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    return failErrno(ctx, op, path.text(), errno), nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    failErrno(ctx, op, path.text(), S_ISDIR(info.st_mode) ? EISDIR : ENXIO);
    return nullptr;
  }
  // The stream is made while file still owns the descriptor, so if the allocation throws, file
  // closes it; release follows only once the stream holds it.
  auto stream = std::make_unique<vzo_io_context_s>(ctx.store, path.text(), writing, file.get());
  file.release();  // the stream's now
  return stream.release();
}

int64_t read(vzo_handle_ctx_s& ctx, char* buffer, size_t length) {
  return readOnce(ctx, Call::read, buffer, length, 0, false);
}

int64_t pread(vzo_handle_ctx_s& ctx, char* buffer, size_t length, int64_t offset) {
  return readOnce(ctx, Call::pread, buffer, length, offset, true);
}

int64_t preadv(vzo_handle_ctx_s& ctx, vzo_file_buffers_s* buffers, vzo_longs_s* lengths,
               vzo_longs_s* offsets) {
  static const char op[] = "preadv";
  StreamCall call(ctx, Call::preadv, true, false);
  if (!call.ok()) return -2;
  // Each range is read in full or the call fails; reaching the end of the file inside a range
  // fails the call instead of returning a short count. Ranges before a failing one are already
  // filled.
  if (!buffers || !lengths || !offsets) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(), "no range lists given");
    return -2;
  }
  // An incomplete list means filling it ran out of memory, so the call fails as a system error.
  if (buffers->incomplete || lengths->incomplete || offsets->incomplete) {
    fail(ctx, VZO_ERR_SYSTEM, op, call.path(), noMemoryText());
    return -2;
  }
  size_t ranges = buffers->buffers.size();
  if (lengths->values.size() != ranges || offsets->values.size() != ranges) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(), "range lists of different lengths");
    return -2;
  }
  int64_t total = 0;
  for (size_t i = 0; i < ranges; ++i) {
    char* buffer = buffers->buffers[i];
    int64_t length = lengths->values[i];
    int64_t offset = offsets->values[i];
    std::string range = "range " + std::to_string(i);
    // Rejects a negative length or offset, an end past INT64_MAX, and a null buffer for a
    // non-empty range; a null buffer with length 0 is accepted and reads nothing.
    if (length < 0 || offset < 0 || offset > INT64_MAX - length || (!buffer && length > 0)) {
      fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(), "bad " + range);
      return -2;
    }
    int64_t done = 0;
    while (done < length) {
      size_t want = static_cast<size_t>(length - done);
      ssize_t count = ::pread(call.fd(), buffer + done, want > kMaxTransfer ? kMaxTransfer : want,
                              offset + done);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return failCount(ctx, op, call.path(), errno);
      if (count == 0) {
        fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(),
             range + " passes the end of the file");
        return -2;
      }
      done += count;
    }
    // The total is the sum of the lengths; lengths {4, 0, 6} return 10.
    total += length;
  }
  return total;
}

int64_t write(vzo_handle_ctx_s& ctx, const char* data, size_t length) {
  static const char op[] = "write";
  StreamCall call(ctx, Call::write, false, true);
  if (!call.ok()) return -2;
  if (!data && length > 0) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(), "no data given");
    return -2;
  }
  // A length beyond INT64_MAX could not be returned as the count, so it is refused before writing.
  if (length > static_cast<size_t>(INT64_MAX)) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, call.path(), "bad length");
    return -2;
  }
  // Short writes are continued from where they stopped; the call returns the full length only
  // after every byte has gone.
  size_t done = 0;
  while (done < length) {
    size_t want = length - done;
    ssize_t count = ::write(call.fd(), data + done, want > kMaxTransfer ? kMaxTransfer : want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failCount(ctx, op, call.path(), errno);
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(length);
}

bool flush(vzo_handle_ctx_s& ctx) {
  // Writes go straight to the system; there is nothing of ours to flush.
  StreamCall call(ctx, Call::flush, false, false);
  return call.ok();
}

int64_t seek(vzo_handle_ctx_s& ctx, int64_t offset) {
  // A negative offset is refused before the stream is entered, so no delay or state check applies
  // to it.
  if (offset < 0) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, "seek", ctx.stream ? ctx.stream->path : "",
         "bad offset " + std::to_string(offset));
    return -2;
  }
  return positionCall(ctx, Call::seek, static_cast<off_t>(offset), SEEK_SET);
}

// Seeking by 0 from the current position reports the position without moving it.
int64_t tell(vzo_handle_ctx_s& ctx) { return positionCall(ctx, Call::tell, 0, SEEK_CUR); }

int64_t getFileLength(vzo_handle_ctx_s& ctx) {
  static const char op[] = "getFileLength";
  StreamCall call(ctx, Call::getFileLength, false, false);
  if (!call.ok()) return -2;
  struct stat info;
  // The length comes from the open descriptor, so it reflects writes made through this stream so
  // far.
  if (::fstat(call.fd(), &info) != 0) return failCount(ctx, op, call.path(), errno);
  return info.st_size;
}

bool close(vzo_handle_ctx_s& ctx) {
  static const char op[] = "close";
  if (!ctx.stream) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, "", "no stream given");
    return false;
  }
  // Closing a closed stream is harmless.
  int error = 0;
  // True when the stream was already closed or closing succeeded; a close still waiting for calls
  // inside also counts as success.
  if (!ctx.stream->markClosed(&error) || error == 0) return true;
  failErrno(ctx, op, ctx.stream->path, error);
  return false;
}

}  // namespace vzo_store

// ---- Entry points ----------------------------------------------------------

using vzo_store::Call;
using vzo_store::enter;

// Stream calls take their injected delay once they hold the stream.
constexpr bool kDelayInside = false;
constexpr int64_t kFailedCount = -2;

VZO_EXPORT VzoIOContext_t vzo_open(VzoHandleCtx_t ctx, const char* path, int32_t flags,
                                   int32_t permission, VzoOptions_t) {
  return enter(ctx, Call::open, VzoIOContext_t(), [&](vzo_handle_ctx_s& c) {
    return vzo_store::open(c, path, flags, permission);
  });
}

VZO_EXPORT int64_t vzo_read(VzoHandleCtx_t ctx, char* buffer, size_t length, VzoOptions_t) {
  return enter(
      ctx, Call::read, kFailedCount,
      [&](vzo_handle_ctx_s& c) { return vzo_store::read(c, buffer, length); }, kDelayInside);
}

VZO_EXPORT int64_t vzo_pread(VzoHandleCtx_t ctx, char* buffer, size_t length, int64_t offset,
                             VzoOptions_t) {
  return enter(
      ctx, Call::pread, kFailedCount,
      [&](vzo_handle_ctx_s& c) { return vzo_store::pread(c, buffer, length, offset); },
      kDelayInside);
}

VZO_EXPORT int64_t vzo_preadv(VzoHandleCtx_t ctx, VzoFileBuffers_t buffers, VzoLongs_t lengths,
                              VzoLongs_t offsets, VzoOptions_t) {
  return enter(
      ctx, Call::preadv, kFailedCount,
      [&](vzo_handle_ctx_s& c) { return vzo_store::preadv(c, buffers, lengths, offsets); },
      kDelayInside);
}

VZO_EXPORT int64_t vzo_write(VzoHandleCtx_t ctx, const char* data, size_t length,
                             VzoOptions_t) {
  return enter(
      ctx, Call::write, kFailedCount,
      [&](vzo_handle_ctx_s& c) { return vzo_store::write(c, data, length); }, kDelayInside);
}

VZO_EXPORT bool vzo_flush(VzoHandleCtx_t ctx, VzoOptions_t) {
  return enter(
      ctx, Call::flush, false, [](vzo_handle_ctx_s& c) { return vzo_store::flush(c); },
      kDelayInside);
}

VZO_EXPORT int64_t vzo_seek(VzoHandleCtx_t ctx, int64_t offset, VzoOptions_t) {
  return enter(
      ctx, Call::seek, kFailedCount,
      [&](vzo_handle_ctx_s& c) { return vzo_store::seek(c, offset); }, kDelayInside);
}

VZO_EXPORT int64_t vzo_tell(VzoHandleCtx_t ctx, VzoOptions_t) {
  return enter(
      ctx, Call::tell, kFailedCount, [](vzo_handle_ctx_s& c) { return vzo_store::tell(c); },
      kDelayInside);
}

VZO_EXPORT int64_t vzo_getFileLength(VzoHandleCtx_t ctx, VzoOptions_t) {
  return enter(
      ctx, Call::getFileLength, kFailedCount,
      [](vzo_handle_ctx_s& c) { return vzo_store::getFileLength(c); }, kDelayInside);
}

VZO_EXPORT bool vzo_close(VzoHandleCtx_t ctx, VzoOptions_t) {
  return enter(ctx, Call::close, false, [](vzo_handle_ctx_s& c) { return vzo_store::close(c); });
}

// The order matters: drainStream first lets no pending call still need the stream, markClosed then
// closes now or leaves it to the last call inside, and drain waits for that release before the
// delete, so no leave touches freed memory. A close error is dropped here.
VZO_EXPORT void vzo_freeIOContext(VzoIOContext_t stream) {
  if (!stream) return;
  vzo_store::Pool::drainStream(stream, true);
  int error = 0;
  stream->markClosed(&error);
  stream->drain();
  delete stream;
}
