// VorzoWriter: a VzoWriter over one stream of the storage library.
#ifndef VORZO_WRITER_H
#define VORZO_WRITER_H

#include <string>

#include "StreamBase.h"
#include "VzoFileSystem.h"
#include "detail/handles.h"
#include "detail/shared_store.h"

// Made by VzoFileSystem::openWriter. Once closed, write, flush, tell and
// close answer 3005 "Already closed." without reaching the library; the
// asynchronous operations always go to the library. No lock. The writer
// holds a share of the store, so it keeps working after its connection has
// ended; it must outlive its pending asynchronous calls and the data they
// write. Its path _name, its share _store and its closed flag _is_closed are
// held by its private base, which it shares with VorzoReader.
class VorzoWriter : public VzoWriter, private vzo::StreamBase {
 public:
  // Takes ownership of writer, a stream of the shared store opened for fname.
  VorzoWriter(std::string fname, vzo::SharedStorePtr store, VzoIOContext_t writer);
  // Closes the stream when it is still open, ignoring the outcome; frees it.
  ~VorzoWriter() override;

  bool closed() const override { return _is_closed; }
  VzoStatus name(std::string_view* result) const override { return viewName(result); }
  // One library write of all of data; fewer bytes written is a failure.
  VzoStatus write(std::string_view data) override;
  VzoTaskPtr writeAsync(std::string_view data, VzoStatusCallback callback) override;
  VzoStatus flush() override;
  VzoTaskPtr flushAsync(VzoStatusCallback callback) override;
  // *offset holds the library's answer even when the call fails.
  VzoStatus tell(int64_t* offset) override;
  VzoTaskPtr tellAsync(VzoInt64Callback callback) override;
  // Marks the writer closed only when the library succeeds.
  VzoStatus close() override;
  // Marks the writer closed when the call completes, whatever the outcome.
  VzoTaskPtr closeAsync(VzoStatusCallback callback) override;

 private:
  // 3005 "Already closed." once closed, else success.
  VzoStatus _CheckClosed() const;

  vzo::OwnedStream _writer;
};

#endif  // VORZO_WRITER_H
