// The entry of every call that takes a handle context.
#ifndef VZO_STORE_GATE_H
#define VZO_STORE_GATE_H

#include "faults.h"
#include "internal.h"

namespace vzo_store {

// Clears ctx for a new call and applies the store's injected faults. False
// when ctx is null or a fault answers instead; the call then returns its
// failure value (false, -2 or null) at once. Stream calls take their delay
// later, once they hold the stream (delay false here).
inline bool admit(vzo_handle_ctx_s* ctx, Call call, bool delay = true) {
  if (!ctx) return false;
  ctx->code = VZO_OK;
  ctx->message.clear();
  if (!ctx->faults) return true;
  if (delay) ctx->faults->delay(call);
  return ctx->faults->admit(ctx, call) == Faults::Verdict::proceed;
}

}  // namespace vzo_store

#endif  // VZO_STORE_GATE_H
