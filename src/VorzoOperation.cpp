/*
 * Gives the perform, wait and cancel of one asynchronous call a single path: drive makes a fresh
 * context from the held store share and stream, applies the library action to the owned call
 * handle, and reports the outcome with the given prefix.
 */
#include "VorzoOperation.h"

#include <utility>

#include "detail/handle_call.h"

VorzoOperation::VorzoOperation(vzo::SharedStorePtr store, VzoIOContext_t stream,
                               vzo::OwnedCall call)
    : _store(std::move(store)), _stream(stream), _call(std::move(call)) {}

VzoStatus VorzoOperation::perform() { return drive(vzo_perform, "failed to perform, errmsg: "); }

VzoStatus VorzoOperation::wait() { return drive(vzo_wait, "failed to wait, errmsg: "); }

VzoStatus VorzoOperation::cancel() { return drive(vzo_cancel, "failed to cancel, errmsg: "); }

VzoStatus VorzoOperation::drive(bool (*action)(VzoHandleCtx_t, VzoOperationCall_t),
                                const char* prefix) {
  return vzo::call(vzo::streamCtx(_store->get(), _stream),
                   [&](VzoHandleCtx_t ctx) { return action(ctx, _call.get()); })
      .status(prefix);
}
