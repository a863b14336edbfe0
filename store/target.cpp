// Checking and resolving the paths of calls.
#include "target.h"

#include <cerrno>

#include "errors.h"
#include "resolve.h"

namespace vzo_store {

bool prepare(vzo_handle_ctx_s& ctx, const char* op, const char* raw, StorePath* path) {
  if (!ctx.store || !ctx.store->connected.load(std::memory_order_acquire)) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, raw ? raw : "", "the store is not initialised");
    return false;
  }
  if (!raw) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, "", "no path given");
    return false;
  }
  if (!path->parse(raw)) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, raw, "the path climbs above the store root");
    return false;
  }
  return true;
}

bool openParent(vzo_handle_ctx_s& ctx, const char* op, const StorePath& path, Fd* parent) {
  *parent = openDirectory(*ctx.store, path.parentRelative());
  if (parent->valid()) return true;
  failErrno(ctx, op, path.text(), errno);
  return false;
}

}  // namespace vzo_store
