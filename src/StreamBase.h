// StreamBase: what a reader and a writer of the storage library share.
#ifndef VZO_STREAM_BASE_H
#define VZO_STREAM_BASE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "VorzoOperation.h"
#include "VzoFileSystem.h"
#include "detail/async_call.h"
#include "detail/handle_call.h"
#include "detail/handles.h"
#include "detail/shared_store.h"

namespace vzo {

// A position, seek or length query; the library's number goes to the
// callback whatever the outcome.
struct Int64Args {
  const char* prefix;
  VzoInt64Callback callback;
};
void int64Callback(VzoHandleCtx_t ctx, int64_t result, void* userdata) noexcept;

// A flush, or a close, which marks the stream closed whatever the outcome.
struct DoneArgs {
  const char* prefix;
  std::atomic<bool>* isClosed;  // null for a flush
  VzoStatusCallback callback;
};
void doneCallback(VzoHandleCtx_t ctx, bool result, void* userdata) noexcept;

// The private base of VorzoReader and VorzoWriter: the path the stream was
// opened with, the stream's share of the store and its closed flag, and the
// calls that both make alike. The stream handle itself stays the reader's
// _reader and the writer's _writer; each hands it to the calls here, and
// frees it in its own destruction, before this part and so before its share
// of the store goes. Not copyable, so neither stream class is.
class StreamBase {
 protected:
  StreamBase(std::string name, SharedStorePtr store);
  StreamBase(const StreamBase&) = delete;
  StreamBase& operator=(const StreamBase&) = delete;
  ~StreamBase() = default;

  // Sets *result to a view of _name, valid while the stream lives.
  VzoStatus viewName(std::string_view* result) const;
  // A fresh context for one call on stream; std::bad_alloc when the library
  // could make none.
  OwnedCtx ctxFor(VzoIOContext_t stream) const { return streamCtx(_store->get(), stream); }
  // *offset holds the library's answer even when the call fails.
  VzoStatus tellOn(VzoIOContext_t stream, int64_t* offset) const;
  // Marks the stream closed only when the library succeeds.
  VzoStatus closeOn(VzoIOContext_t stream);
  // The end of a stream: closed when still open, the outcome ignored. Its
  // owner frees it afterwards, which closes it too: without a context
  // (memory ran out) the close is left to that.
  void endOn(VzoIOContext_t stream) const noexcept;

  // Starts a call on stream, whose completion takes args; the task holds a
  // share of the store.
  template <typename Args, typename Completion, typename Start>
  VzoTaskPtr startOn(VzoIOContext_t stream, Args args, Completion completion,
                     Start&& start) const {
    OwnedCall call = startCall(ctxFor(stream), std::make_unique<Args>(std::move(args)),
                               completion, start);
    return std::make_shared<VorzoOperation>(_store, stream, std::move(call));
  }
  VzoTaskPtr startTell(VzoIOContext_t stream, VzoInt64Callback callback) const;
  // Marks the stream closed when the call completes, whatever the outcome.
  VzoTaskPtr startClose(VzoIOContext_t stream, VzoStatusCallback callback);

  const std::string _name;
  const SharedStorePtr _store;
  std::atomic<bool> _is_closed{false};
};

}  // namespace vzo

#endif  // VZO_STREAM_BASE_H
