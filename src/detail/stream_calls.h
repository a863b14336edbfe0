// The operations that readers and writers share: the synchronous position
// query, close and end of a stream, and the start of an asynchronous call on
// a stream with the completions of a number, a flush and a close.
#ifndef VZO_DETAIL_STREAM_CALLS_H
#define VZO_DETAIL_STREAM_CALLS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "VorzoOperation.h"
#include "VzoFileSystem.h"
#include "detail/async_call.h"
#include "detail/handle_call.h"
#include "detail/shared_store.h"

namespace vzo {

inline VzoStatus tellStream(VzoStore_t store, VzoIOContext_t stream, int64_t* offset) {
  return call(streamCtx(store, stream),
              [&](VzoHandleCtx_t ctx) { return *offset = vzo_tell(ctx, nullptr); })
      .status("tell file failed: ");
}

inline VzoStatus closeStream(VzoStore_t store, VzoIOContext_t stream, std::atomic<bool>& closed) {
  VzoStatus status =
      call(streamCtx(store, stream), [](VzoHandleCtx_t ctx) { return vzo_close(ctx, nullptr); })
          .status("close file failed: ");
  if (status.ok()) closed.exchange(true);
  return status;
}

// A stream's end: closed when still open, the outcome ignored. Its owner
// frees it afterwards, which closes it too: without a context (memory ran
// out) the close is left to that.
inline void endStream(VzoStore_t store, VzoIOContext_t stream,
                      const std::atomic<bool>& closed) noexcept {
  if (!stream || closed) return;
  OwnedCtx ctx(vzo_createHandleCtx2(store, stream));
  if (ctx) vzo_close(ctx.get(), nullptr);
}


// ---- Asynchronous records and completions ----------------------------------

// A position, seek or length query; the library's number goes to the
// callback whatever the outcome.
struct Int64Args {
  const char* prefix;
  VzoInt64Callback callback;
};

inline void int64Callback(VzoHandleCtx_t ctx, int64_t result, void* userdata) noexcept {
  auto args = takeRecord<Int64Args>(userdata);
  notify(args->callback, takeError(OwnedCtx(ctx)).status(args->prefix), result);
}

// A flush, or a close, which marks the stream closed whatever the outcome.
struct DoneArgs {
  const char* prefix;
  std::atomic<bool>* isClosed;  // null for a flush
  VzoStatusCallback callback;
};

inline void doneCallback(VzoHandleCtx_t ctx, bool /*result*/, void* userdata) noexcept {
  auto args = takeRecord<DoneArgs>(userdata);
  CtxError error = takeError(OwnedCtx(ctx));
  if (args->isClosed) args->isClosed->exchange(true);
  notify(args->callback, error.status(args->prefix));
}

// Starts a call on a stream of the shared store; its task holds a share.
template <typename Args, typename Completion, typename Start>
VzoTaskPtr startOnStream(const SharedStorePtr& store, VzoIOContext_t stream, Args args,
                         Completion completion, Start&& start) {
  OwnedCall call = startCall(streamCtx(store->get(), stream),
                             std::make_unique<Args>(std::move(args)), completion, start);
  return std::make_shared<VorzoOperation>(store, stream, std::move(call));
}

inline VzoTaskPtr startTell(const SharedStorePtr& store, VzoIOContext_t stream,
                            VzoInt64Callback callback) {
  return startOnStream(store, stream, Int64Args{"file tell failed: ", std::move(callback)},
                       int64Callback, vzo_tellAsync);
}

inline VzoTaskPtr startClose(const SharedStorePtr& store, VzoIOContext_t stream,
                             std::atomic<bool>* isClosed, VzoStatusCallback callback) {
  return startOnStream(store, stream,
                       DoneArgs{"close file failed: ", isClosed, std::move(callback)},
                       doneCallback, vzo_closeAsync);
}

}  // namespace vzo

#endif  // VZO_DETAIL_STREAM_CALLS_H
