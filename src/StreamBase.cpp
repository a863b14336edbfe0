// StreamBase: the position query, close and end that readers and writers
// make alike, and the completions of a number, a flush and a close.
#include "StreamBase.h"

namespace vzo {

// Takes back the record startOn made and the context the library hands over; the number goes to
// the callback along with the prefixed status, failed or not.
void int64Callback(VzoHandleCtx_t ctx, int64_t result, void* userdata) noexcept {
  auto args = takeRecord<Int64Args>(userdata);
  notify(args->callback, takeError(OwnedCtx(ctx)).status(args->prefix), result);
}

void doneCallback(VzoHandleCtx_t ctx, bool /*result*/, void* userdata) noexcept {
  auto args = takeRecord<DoneArgs>(userdata);
  CtxError error = takeError(OwnedCtx(ctx));
  // Set before notifying, so a callback that asks closed() already sees true; a flush record
  // carries null here and skips this.
  if (args->isClosed) args->isClosed->exchange(true);
  notify(args->callback, error.status(args->prefix));
}

StreamBase::StreamBase(std::string name, SharedStorePtr store)
    : _name(std::move(name)), _store(std::move(store)) {}

VzoStatus StreamBase::viewName(std::string_view* result) const {
  *result = _name;
  return VzoStatus::OK();
}

VzoStatus StreamBase::tellOn(VzoIOContext_t stream, int64_t* offset) const {
  // *offset is assigned inside the lambda, before the status is judged, so it holds the library's
  // answer even when the call fails.
  return call(ctxFor(stream), [&](VzoHandleCtx_t ctx) { return *offset = vzo_tell(ctx, nullptr); })
      .status("tell file failed: ");
}

VzoStatus StreamBase::closeOn(VzoIOContext_t stream) {
  VzoStatus status =
      call(ctxFor(stream), [](VzoHandleCtx_t ctx) { return vzo_close(ctx, nullptr); })
          .status("close file failed: ");
  // A failed close leaves the flag false, so endOn tries the close again when the stream is
  // destroyed.
  if (status.ok()) _is_closed.exchange(true);
  return status;
}

void StreamBase::endOn(VzoIOContext_t stream) const noexcept {
  if (!stream || _is_closed) return;
  // The context is made directly rather than through ctxFor, which throws std::bad_alloc; a null
  // context just skips the close, which keeps the noexcept promise.
  OwnedCtx ctx(vzo_createHandleCtx2(_store->get(), stream));
  if (ctx) vzo_close(ctx.get(), nullptr);
}

VzoTaskPtr StreamBase::startTell(VzoIOContext_t stream, VzoInt64Callback callback) const {
  return startOn(stream, Int64Args{"file tell failed: ", std::move(callback)}, int64Callback,
                 vzo_tellAsync);
}

VzoTaskPtr StreamBase::startClose(VzoIOContext_t stream, VzoStatusCallback callback) {
  return startOn(stream, DoneArgs{"close file failed: ", &_is_closed, std::move(callback)},
                 doneCallback, vzo_closeAsync);
}

}  // namespace vzo
