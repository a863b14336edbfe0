// The end of a shared store: its handles go with the last share.
#include "detail/shared_store.h"

#include <utility>

#include "detail/handle_call.h"

namespace vzo {

SharedStore::~SharedStore() {
  if (_store && _end) {
    // Nothing can be done about a failure here; without a context (memory
    // ran out) the store is ended all the same.
    OwnedCtx ctx(vzo_createHandleCtx1(_store));
    vzo_destroyStore(_store);
    if (ctx) ignoreError(std::move(ctx));
  }
  if (_store) vzo_freeStore(_store);
  if (_options) vzo_freeOptions(_options);
}

}  // namespace vzo
