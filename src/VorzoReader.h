// VorzoReader: a VzoReader over one stream of the storage library.
#ifndef VORZO_READER_H
#define VORZO_READER_H

#include <mutex>
#include <string>

#include "StreamBase.h"
#include "VzoFileSystem.h"
#include "detail/handles.h"
#include "detail/shared_store.h"

// Made by VzoFileSystem::openReader. Every operation but closed and name goes
// to the library under a fresh context from the store and the stream, open or
// closed. Only read takes the reader's mutex. The reader holds a share of the
// store, so it keeps working after its connection has ended; it must outlive
// its pending asynchronous calls and the buffers they fill. Its path _name,
// its share _store and its closed flag _is_closed are held by its private
// base, which it shares with VorzoWriter.
class VorzoReader : public VzoReader, private vzo::StreamBase {
 public:
  // A read gives up after this many answers of 0 bytes in a row.
  static constexpr int kMaxEmptyReads = 16;

  // Takes ownership of reader, a stream of the shared store opened for fname.
  VorzoReader(std::string fname, vzo::SharedStorePtr store, VzoIOContext_t reader);
  // Closes the stream when it is still open, ignoring the outcome; frees it.
  ~VorzoReader() override;

  bool closed() const override { return _is_closed; }
  VzoStatus name(std::string_view* result) const override { return viewName(result); }
  // Asks the library for the rest until n bytes have come, the file ends
  // (3005 "EOF reached, ..." with *result over the bytes read) or a read
  // fails. An answer of more bytes than wanted, or kMaxEmptyReads answers of
  // 0 bytes in a row, is a failure. A library error leaves *result alone.
  VzoStatus read(size_t n, std::string_view* result, char* scratch) override;
  // The same, finished on the library's thread.
  VzoTaskPtr readAsync(size_t n, std::string_view* result, char* scratch,
                       VzoStatusCallback callback) override;
  // As read, at offset; an offset + n beyond the largest int64 is refused.
  VzoStatus pread(int64_t offset, size_t n, std::string_view* result, char* scratch) override;
  VzoTaskPtr preadAsync(int64_t offset, size_t n, std::string_view* result, char* scratch,
                        VzoStatusCallback callback) override;
  // Lists of different lengths are refused without a library call.
  VzoStatus preadv(const std::vector<int64_t>& offsets, const std::vector<size_t>& lengths,
                   const std::vector<char*>& scratches) override;
  VzoTaskPtr preadvAsync(const std::vector<int64_t>& offsets, const std::vector<size_t>& lengths,
                         const std::vector<char*>& scratches,
                         VzoStatusCallback callback) override;
  // *offset holds the library's answer even when the call fails.
  VzoStatus tell(int64_t* offset) override;
  VzoTaskPtr tellAsync(VzoInt64Callback callback) override;
  VzoStatus seek(int64_t offset) override;
  VzoTaskPtr seekAsync(int64_t offset, VzoInt64Callback callback) override;
  // *length holds the library's answer even when the call fails.
  VzoStatus getFileLength(int64_t* length) override;
  VzoTaskPtr getFileLengthAsync(VzoInt64Callback callback) override;
  // Marks the reader closed only when the library succeeds.
  VzoStatus close() override;
  // Marks the reader closed when the call completes, whatever the outcome.
  VzoTaskPtr closeAsync(VzoStatusCallback callback) override;

 private:
  std::mutex _lock;
  vzo::OwnedStream _reader;
};

#endif  // VORZO_READER_H
