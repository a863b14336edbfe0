// The handle-context protocol: every library call on a store or a stream is
// made under a fresh context, whose code and message are copied out and
// which is freed before the call's result is looked at.
#ifndef VZO_DETAIL_HANDLE_CALL_H
#define VZO_DETAIL_HANDLE_CALL_H

#include <cstdint>
#include <string>
#include <utility>

#include "VzoStatus.h"
#include "detail/handles.h"

namespace vzo {

// A call's outcome as its context reported it.
struct CtxError {
  int32_t code = 0;
  std::string message;

  bool failed() const { return code != 0; }
  // The library's failure as a status: its code; the parts, then its message.
  template <typename... Parts>
  VzoStatus failure(const Parts&... parts) const {
    return VzoStatus::InternalError(code, parts..., message);
  }
  // Success, or the library's failure.
  template <typename... Parts>
  VzoStatus status(const Parts&... parts) const {
    return failed() ? failure(parts...) : VzoStatus::OK();
  }
};

// What a call answered, with its context's outcome.
template <typename T>
struct Reply : CtxError {
  Reply(CtxError error, T result) : CtxError(std::move(error)), value(std::move(result)) {}
  T value;
};

// Reads the code, then the message (null counts as empty), and frees ctx.
inline CtxError takeError(OwnedCtx ctx) {
  CtxError error;
  error.code = vzo_getHandleCtxErrorCode(ctx.get());
  if (const char* message = vzo_getHandleCtxErrorMsg(ctx.get())) error.message = message;
  return error;
}

// Reads the code and the message as the protocol asks, keeps neither, and
// frees ctx; allocates nothing, so ends of handles may use it.
inline void ignoreError(OwnedCtx ctx) noexcept {
  vzo_getHandleCtxErrorCode(ctx.get());
  vzo_getHandleCtxErrorMsg(ctx.get());
}

template <typename T>
Reply<T> reply(OwnedCtx ctx, T value) {
  return Reply<T>(takeError(std::move(ctx)), std::move(value));
}

// Makes one library call, libraryCall(ctx), under the fresh context ctx; the
// call passes null options. Owners returned by the call free what it made
// on every path the caller does not take it from them.
template <typename LibraryCall>
auto call(OwnedCtx ctx, LibraryCall&& libraryCall) {
  auto value = libraryCall(ctx.get());
  return reply(std::move(ctx), std::move(value));
}

// Fresh contexts for a call on a store, and on a stream of a store;
// std::bad_alloc when the library could make none.
inline OwnedCtx storeCtx(VzoStore_t store) { return OwnedCtx(made(vzo_createHandleCtx1(store))); }
inline OwnedCtx streamCtx(VzoStore_t store, VzoIOContext_t stream) {
  return OwnedCtx(made(vzo_createHandleCtx2(store, stream)));
}

}  // namespace vzo

#endif  // VZO_DETAIL_HANDLE_CALL_H
