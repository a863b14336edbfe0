// Checking and resolving the paths of calls.
#include "target.h"

#include <fcntl.h>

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

bool statPath(const vzo_store_s& store, const StorePath& path, struct stat* info) {
  struct stat ignored;
  if (!info) info = &ignored;
  if (path.isRoot()) return ::fstat(store.rootFd, info) == 0;
  // A child of the root is one call; deeper, one lookup of the whole path
  // where openat2 serves, and the status read from its descriptor.
  std::string_view parent = path.parentRelative();
  if (parent.empty()) return ::fstatat(store.rootFd, path.name(), info, AT_SYMLINK_NOFOLLOW) == 0;
  Fd entry;
  if (openEntryBeneath(store, path.relative(), &entry)) {
    return entry.valid() && (info == &ignored || ::fstat(entry.get(), info) == 0);
  }
  Fd directory = openDirectory(store, parent);
  return directory.valid() &&
         ::fstatat(directory.get(), path.name(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vzo_store
