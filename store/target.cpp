// Checking and resolving the paths of calls.
#include "target.h"

#include <fcntl.h>

#include <cerrno>

#include "errors.h"
#include "resolve.h"

namespace vzo_store {

// The store must exist and be connected before a path is looked at; parse runs only when both
// earlier checks pass, so otherwise *path is untouched.
Refusal refusalOf(const vzo_store_s* store, const char* raw, StorePath* path) {
  if (!store || !store->connected.load(std::memory_order_acquire)) {
    return Refusal::notInitialised;
  }
  if (!raw) return Refusal::noPath;
  if (!path->parse(raw)) return Refusal::outsideRoot;
  return Refusal::none;
}

const char* refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::notInitialised:
      return "the store is not initialised";
    case Refusal::noPath:
      return "no path given";
    case Refusal::outsideRoot:
      return "the path climbs above the store root";
    case Refusal::none:
      break;
  }
  return "";
}

bool prepare(vzo_handle_ctx_s& ctx, const char* op, const char* raw, StorePath* path) {
  Refusal refusal = refusalOf(ctx.store, raw, path);
  if (refusal == Refusal::none) return true;
  // The path is shown as given, or "" for null, because a refused path may have no normalised
  // text.
  fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, raw ? raw : "", refusalText(refusal));
  return false;
}

bool openParent(vzo_handle_ctx_s& ctx, const char* op, const StorePath& path, Fd* parent) {
  *parent = openDirectory(*ctx.store, path.parentRelative());
  if (parent->valid()) return true;
  // errno is the one openDirectory left: ENOENT, ENOTDIR, or ELOOP for a symbolic link on the way.
  failErrno(ctx, op, path.text(), errno);
  return false;
}

bool statPath(const vzo_store_s& store, const StorePath& path, struct stat* info) {
  struct stat ignored;
  if (!info) info = &ignored;
  // The final component is never followed, so a symbolic link yields the status of the link
  // itself.
  if (path.isRoot()) return ::fstat(store.rootFd, info) == 0;
  // A child of the root is one call; deeper, one lookup of the whole path
  // where openat2 serves, and the status read from its descriptor.
  std::string_view parent = path.parentRelative();
  if (parent.empty()) return ::fstatat(store.rootFd, path.name(), info, AT_SYMLINK_NOFOLLOW) == 0;
  Fd entry;
  // When openat2 served, its answer is final: an invalid entry means the entry is missing or
  // unreachable, and fstat is skipped when the caller passed no info.
  if (openEntryBeneath(store, path.relative(), &entry)) {
    return entry.valid() && (info == &ignored || ::fstat(entry.get(), info) == 0);
  }
  // Fallback for when openat2 cannot serve: the parent is resolved by the walk and the name looked
  // up in it without following.
  Fd directory = openDirectory(store, parent);
  return directory.valid() &&
         ::fstatat(directory.get(), path.name(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vzo_store
