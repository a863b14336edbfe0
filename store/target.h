// Finding the entry a call names: the store must be initialised, the path
// must stay inside the root, and the directory holding the entry is opened
// without following symbolic links.
#ifndef VZO_STORE_TARGET_H
#define VZO_STORE_TARGET_H

#include <sys/stat.h>

#include "fd.h"
#include "internal.h"
#include "store_path.h"

namespace vzo_store {

// What keeps a call from acting on a path, in the order it is checked: a
// store that is null or not initialised, a null path, a path that climbs
// above the root.
enum class Refusal { none, notInitialised, noPath, outsideRoot };

// The first refusal for raw on store; none with raw normalised into *path.
Refusal refusalOf(const vzo_store_s* store, const char* raw, StorePath* path);

// The words that say a refusal in messages ("the store is not initialised").
const char* refusalText(Refusal refusal);

// Checks ctx's store and normalises raw into *path. False with ctx failed
// (3004, "<op> <raw>: <refusalText>") when refusalOf refuses.
bool prepare(vzo_handle_ctx_s& ctx, const char* op, const char* raw, StorePath* path);

// Opens the directory holding path (the root itself for the root and its
// children). False with ctx failed.
bool openParent(vzo_handle_ctx_s& ctx, const char* op, const StorePath& path, Fd* parent);

// The status of the entry path names (info may be null when only its
// existence matters), never following a symbolic link, the last component's
// included. False with errno set: ENOENT, ENOTDIR or ELOOP (a link on the
// way) as openDirectory gives them, or fstatat's.
bool statPath(const vzo_store_s& store, const StorePath& path, struct stat* info);

}  // namespace vzo_store

#endif  // VZO_STORE_TARGET_H
