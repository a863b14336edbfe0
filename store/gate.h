// The entry of every call that takes a handle context.
#ifndef VZO_STORE_GATE_H
#define VZO_STORE_GATE_H

#include "errors.h"
#include "faults.h"
#include "internal.h"

namespace vzo_store {

// Runs body(), the work of an exported call, so that no C++ exception leaves
// the library: when it throws, ctx (when there is one) fails as
// failForException says, naming the call, and failure is the answer.
template <typename Result, typename Body>
Result guarded(vzo_handle_ctx_s* ctx, Call call, Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (ctx) failForException(*ctx, callName(call));
    return failure;
  }
}

// A handle made by make(), or null when memory ran out: what the creation
// functions answer.
template <typename Make>
auto orNull(Make&& make) noexcept -> decltype(make()) {
  try {
    return make();
  } catch (...) {
    return nullptr;
  }
}

// Clears ctx for a new call and applies the store's injected faults. False
// when ctx is null or a fault answers instead; the call then returns its
// failure value (false, -2 or null) at once. Stream calls take their delay
// later, once they hold the stream (delay false here).
inline bool admit(vzo_handle_ctx_s* ctx, Call call, bool delay = true) {
  if (!ctx) return false;
  ctx->reset();
  if (!ctx->faults) return true;
  if (delay) ctx->faults->delay(call);
  return ctx->faults->admit(ctx, call) == Faults::Verdict::proceed;
}

// An exported call on ctx: admitted (admit), then body(*ctx), guarded. Its
// result, or failure when ctx is null, a fault answers or body throws.
template <typename Result, typename Body>
Result enter(vzo_handle_ctx_s* ctx, Call call, Result failure, Body&& body,
             bool delay = true) noexcept {
  return guarded(ctx, call, failure,
                 [&] { return admit(ctx, call, delay) ? body(*ctx) : failure; });
}

}  // namespace vzo_store

#endif  // VZO_STORE_GATE_H
