// VorzoReader: reads, positions and closes one stream of the storage
// library, synchronously and asynchronously.
#include "VorzoReader.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "detail/async_call.h"
#include "detail/handle_call.h"

namespace {

// One sequential or positional read, gathered from as many library reads as
// it takes, each straight into the caller's buffer after the bytes already
// there.
class ReadLoop {
 public:
  // How a failure's message writes the offset reached: the synchronous pread
  // writes it unsigned, the completion of an asynchronous one signed.
  enum class Offset { kUnsigned, kSigned };

  // The loop holds only a reference to name and pointers to result and scratch, so these must
  // outlive it; offsetText chooses how failure texts write the offset reached.
  ReadLoop(VzoStore_t store, VzoIOContext_t stream, const std::string& name,
           std::optional<int64_t> offset, size_t n, std::string_view* result, char* scratch,
           Offset offsetText = Offset::kUnsigned)
      : _store(store), _stream(stream), _name(name), _offset(offset), _offsetText(offsetText),
        _n(n), _result(result), _scratch(scratch) {}

  // Reads to the end. first is the answer of a library read already made
  // for all n bytes; the reads after it are synchronous.
  VzoStatus run(std::optional<vzo::Reply<int64_t>> first = std::nullopt) {
    // Refuses a positional read whose end would pass the largest int64 offset. For example, offset
    // max-5 with n 10 fails because max-5 > max-10, and nothing is read; comparing against
    // kMaxOffset - n avoids overflowing offset + n.
    if (_offset && (_n > kMaxOffset || *_offset > kMaxOffset - static_cast<int64_t>(_n))) {
      return VzoStatus::IOError("Failed to read, ", _name, ", offset ", *_offset, " plus size ", _n,
                                " is beyond the largest file offset");
    }
    // The asynchronous path's answer is for a library read of all n bytes, so it is taken just as
    // if readMore had made it.
    if (first) {
      if (auto end = take(*first)) return *end;
    }
    // With n 0 no read is made, and *result becomes an empty view with OK.
    while (_total < _n) {
      if (auto end = take(readMore())) return *end;
    }
    *_result = std::string_view(_scratch, _n);
    return VzoStatus::OK();
  }

 private:
  static constexpr int64_t kMaxOffset = std::numeric_limits<int64_t>::max();

  // Asks only for the missing bytes, written after those already gathered. A positional read moves
  // its offset with them: at offset 1000 with 300 bytes in hand, it reads n-300 bytes at 1300.
  vzo::Reply<int64_t> readMore() const {
    char* into = _scratch + _total;
    const size_t wanted = _n - _total;
    return vzo::call(vzo::streamCtx(_store, _stream), [&](VzoHandleCtx_t ctx) {
      return _offset ? vzo_pread(ctx, into, wanted, position(), nullptr)
                     : vzo_read(ctx, into, wanted, nullptr);
    });
  }

  // Takes one answer: the status that ends the read, or none to read on.
  // Callers match on these texts exactly, "readed" included.
  std::optional<VzoStatus> take(const vzo::Reply<int64_t>& answer) {
    // The checks run in order: library error, end of file (-1), impossible counts, zero, then
    // progress. Because of this order, a -1 that comes with an error counts as a failure, not as
    // end of file.
    const int64_t count = answer.value;
    const size_t wanted = _n - _total;
    if (answer.failed()) {
      if (_offset) {
        return answer.failure("failed to read ", _name, " offset ", reached(), " size ", wanted,
                              " readed ", count, ", errmsg: ");
      }
      return answer.failure("failed to read ", _name, " size ", wanted, " readed ", count,
                            ", errmsg: ");
    }
    // For example, with n 100 and 40 bytes read, the status says 40 of 100 and *result views those
    // 40 bytes.
    if (count == -1) {
      return endWith(VzoStatus::IOError("EOF reached, ", _total, " bytes were read out of ", _n,
                                        " bytes requested."));
    }
    // A negative count other than -1, or more bytes than were asked for, ends the read. With 60
    // wanted and 70 answered, the loop stops rather than advance past the buffer.
    if (count < 0 || static_cast<uint64_t>(count) > wanted) {
      return endWith(VzoStatus::IOError("Failed to read, ", _name, ", expect read ", _n,
                                        " bytes, but ", _total, " bytes readed, last read ",
                                        count, " bytes"));
    }
    if (count == 0) {
      // Only zeros in a row count: the 16th consecutive zero makes the counter 16, which is not
      // below kMaxEmptyReads, and the read ends. Any progress resets the count.
      if (++_emptyReads < VorzoReader::kMaxEmptyReads) return std::nullopt;
      return endWith(VzoStatus::IOError("Failed to read, ", _name, ", expect read ", _n,
                                        " bytes, but ", _total, " bytes readed, the last ",
                                        _emptyReads, " reads gave 0 bytes"));
    }
    _emptyReads = 0;
    _total += static_cast<size_t>(count);
    return std::nullopt;
  }

  // Ends the read with the bytes read so far in view.
  VzoStatus endWith(VzoStatus status) {
    *_result = std::string_view(_scratch, _total);
    return status;
  }

  int64_t position() const { return *_offset + static_cast<int64_t>(_total); }

  // The signed and unsigned texts differ only for a negative position, which the unsigned text
  // writes modulo 2^64.
  std::string reached() const {
    return _offsetText == Offset::kSigned ? std::to_string(position())
                                          : std::to_string(static_cast<uint64_t>(position()));
  }

  const VzoStore_t _store;
  const VzoIOContext_t _stream;
  const std::string& _name;
  const std::optional<int64_t> _offset;  // none for a sequential read
  const Offset _offsetText;
  const size_t _n;
  std::string_view* const _result;
  char* const _scratch;
  size_t _total = 0;
  int _emptyReads = 0;
};

// The three lists of a vector read: made offsets, lengths, buffers, and
// freed in the reverse order.
struct VectorLists {
  // Members are built in declaration order: offsets, lengths, then buffers. The buffers list holds
  // only the caller's pointers, and that memory stays the caller's.
  VectorLists(const std::vector<int64_t>& offsetValues, const std::vector<size_t>& lengthValues,
              const std::vector<char*>& scratches)
      : offsets(longs(offsetValues)), lengths(longs(lengthValues)) {
    for (char* scratch : scratches) vzo_appendFileBuffer(buffers.get(), scratch);
  }

  // Frees the lists in the reverse of their making, the same order destruction would use, but at a
  // moment the caller picks.
  void reset() {
    buffers.reset();
    lengths.reset();
    offsets.reset();
  }

  template <typename Number>
  static vzo::OwnedLongs longs(const std::vector<Number>& values) {
    vzo::OwnedLongs list(vzo::made(vzo_createLongs()));
    for (Number value : values) vzo_appendLong(list.get(), static_cast<int64_t>(value));
    return list;
  }

  vzo::OwnedLongs offsets;
  vzo::OwnedLongs lengths;
  vzo::OwnedBuffers buffers{vzo::made(vzo_createFileBuffers())};
};

// Shared by preadv and its completion so that both report the same text; ranges is the number of
// buffers.
VzoStatus preadvStatus(const vzo::CtxError& error, const std::string& name, int64_t ranges) {
  return error.status("failed to preadv ", name, " ranges ", ranges, ", errmsg: ");
}

// ---- Asynchronous records and completions ----------------------------------

struct ReadArgs {
  // This is a raw store handle; the task made by startOn holds the share of the store that keeps
  // it valid until the completion runs.
  VzoStore_t store;
  VzoIOContext_t reader;
  // The record keeps its own copy of the name because ReadLoop keeps only a reference to it and
  // the completion runs after readAsync has returned.
  std::string name;
  std::optional<int64_t> offset;  // none for a sequential read
  size_t n;
  std::string_view* result;
  char* scratch;
  VzoStatusCallback callback;
};

// Finishes the read the library began, with the synchronous read loop.
void readCallback(VzoHandleCtx_t ctx, int64_t num_read, void* userdata) noexcept {
  // Takes back ownership of the record startOn made, so the record is freed when the completion
  // returns.
  auto args = vzo::takeRecord<ReadArgs>(userdata);
  ReadLoop loop(args->store, args->reader, args->name, args->offset, args->n, args->result,
                args->scratch, ReadLoop::Offset::kSigned);
  // The library's count for its first read becomes the loop's first answer; any bytes still
  // missing are read synchronously here before the callback gets the final status.
  vzo::notify(args->callback, loop.run(vzo::reply(vzo::OwnedCtx(ctx), num_read)));
}

struct PreadvArgs {
  std::string name;
  VectorLists lists;
  VzoStatusCallback callback;
};

void preadvCallback(VzoHandleCtx_t ctx, int64_t /*ret*/, void* userdata) noexcept {
  auto args = vzo::takeRecord<PreadvArgs>(userdata);
  // The buffers are counted before reset frees that list.
  const int64_t ranges = vzo_getFileBuffersSize(args->lists.buffers.get());
  vzo::CtxError error = vzo::takeError(vzo::OwnedCtx(ctx));
  // Frees the library's lists after the error has been taken and before the caller is notified.
  args->lists.reset();
  vzo::notify(args->callback, preadvStatus(error, args->name, ranges));
}

}  // namespace

// ---- VorzoReader ----------------------------------------------------------------

VorzoReader::VorzoReader(std::string fname, vzo::SharedStorePtr store, VzoIOContext_t reader)
    : StreamBase(std::move(fname), std::move(store)), _reader(reader) {}

// endOn closes the stream if it is still open. _reader is destroyed afterwards and frees the
// stream while the base's share of the store still lives.
VorzoReader::~VorzoReader() { endOn(_reader.get()); }

VzoStatus VorzoReader::read(size_t n, std::string_view* result, char* scratch) {
  // The lock is deferred so that a std::system_error from lock() becomes an IOError instead of
  // escaping the call.
  std::unique_lock<std::mutex> lock(_lock, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error& error) {
    return VzoStatus::IOError("failed to read ", _name, ", cannot lock the reader: ", error.what());
  }
  // The mutex is held for the whole loop, so the library reads that make up one sequential read do
  // not interleave with another read's. pread takes no lock because each of its reads names its
  // own position.
  return ReadLoop(_store->get(), _reader.get(), _name, std::nullopt, n, result, scratch).run();
}

VzoTaskPtr VorzoReader::readAsync(size_t n, std::string_view* result, char* scratch,
                                  VzoStatusCallback callback) {
  return startOn(
      _reader.get(),
      ReadArgs{_store->get(), _reader.get(), _name, std::nullopt, n, result, scratch,
               std::move(callback)},
      readCallback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
        // The library starts one read of all n bytes into scratch; readCallback finishes it,
        // writing offsets as signed numbers in its texts.
        return vzo_readAsync(ctx, scratch, n, options);
      });
}

VzoStatus VorzoReader::pread(int64_t offset, size_t n, std::string_view* result, char* scratch) {
  return ReadLoop(_store->get(), _reader.get(), _name, offset, n, result, scratch).run();
}

VzoTaskPtr VorzoReader::preadAsync(int64_t offset, size_t n, std::string_view* result,
                                   char* scratch, VzoStatusCallback callback) {
  return startOn(
      _reader.get(),
      ReadArgs{_store->get(), _reader.get(), _name, offset, n, result, scratch,
               std::move(callback)},
      readCallback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
        return vzo_preadAsync(ctx, scratch, n, offset, options);
      });
}

VzoStatus VorzoReader::preadv(const std::vector<int64_t>& offsets,
                              const std::vector<size_t>& lengths,
                              const std::vector<char*>& scratches) {
  // The lengths are checked before any context or list is made. For example, 2 offsets, 2 lengths
  // and 3 buffers are refused.
  if (offsets.size() != scratches.size() || lengths.size() != scratches.size()) {
    return VzoStatus::IOError("failed to preadv ", _name, ", lists of different lengths: ",
                              offsets.size(), " offsets, ", lengths.size(), " lengths, ",
                              scratches.size(), " buffers");
  }
  // The context is made first, so a std::bad_alloc from ctxFor leaves no lists behind.
  vzo::OwnedCtx ctx = ctxFor(_reader.get());
  VectorLists lists(offsets, lengths, scratches);
  vzo::CtxError error = vzo::call(std::move(ctx), [&](VzoHandleCtx_t call) {
    return vzo_preadv(call, lists.buffers.get(), lists.lengths.get(), lists.offsets.get(), nullptr);
  });
  return preadvStatus(error, _name, static_cast<int64_t>(scratches.size()));
}

VzoTaskPtr VorzoReader::preadvAsync(const std::vector<int64_t>& offsets,
                                    const std::vector<size_t>& lengths,
                                    const std::vector<char*>& scratches,
                                    VzoStatusCallback callback) {
  // The raw handles are read out before lists moves into the record, which owns them until
  // preadvCallback frees them.
  VectorLists lists(offsets, lengths, scratches);
  VzoFileBuffers_t buffers = lists.buffers.get();
  VzoLongs_t lengthList = lists.lengths.get();
  VzoLongs_t offsetList = lists.offsets.get();
  return startOn(_reader.get(), PreadvArgs{_name, std::move(lists), std::move(callback)},
                 preadvCallback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                   return vzo_preadvAsync(ctx, buffers, lengthList, offsetList, options);
                 });
}

VzoStatus VorzoReader::tell(int64_t* offset) { return tellOn(_reader.get(), offset); }

VzoTaskPtr VorzoReader::tellAsync(VzoInt64Callback callback) {
  return startTell(_reader.get(), std::move(callback));
}

VzoStatus VorzoReader::seek(int64_t offset) {
  return vzo::call(ctxFor(_reader.get()),
                   [&](VzoHandleCtx_t ctx) { return vzo_seek(ctx, offset, nullptr); })
      .status("seek file failed: ");
}

VzoTaskPtr VorzoReader::seekAsync(int64_t offset, VzoInt64Callback callback) {
  return startOn(_reader.get(), vzo::Int64Args{"file seek failed: ", std::move(callback)},
                 vzo::int64Callback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                   return vzo_seekAsync(ctx, offset, options);
                 });
}

VzoStatus VorzoReader::getFileLength(int64_t* length) {
  // *length is written as the library answers, before the status is judged, so it holds that
  // answer even when the call fails.
  return vzo::call(ctxFor(_reader.get()),
                   [&](VzoHandleCtx_t ctx) { return *length = vzo_getFileLength(ctx, nullptr); })
      .status("get file length failed: ");
}

VzoTaskPtr VorzoReader::getFileLengthAsync(VzoInt64Callback callback) {
  return startOn(_reader.get(), vzo::Int64Args{"get file length failed: ", std::move(callback)},
                 vzo::int64Callback, vzo_getFileLengthAsync);
}

VzoStatus VorzoReader::close() { return closeOn(_reader.get()); }

VzoTaskPtr VorzoReader::closeAsync(VzoStatusCallback callback) {
  return startClose(_reader.get(), std::move(callback));
}
