// Confined resolution of directories beneath a store's root. No symbolic
// link is ever followed: with openat2 (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS,
// RESOLVE_NO_MAGICLINKS) where the kernel offers it, else by a walk that
// opens one component at a time with O_NOFOLLOW. Both give the same answers.
#ifndef VZO_STORE_RESOLVE_H
#define VZO_STORE_RESOLVE_H

#include <sys/types.h>

#include <string_view>

#include "fd.h"

struct vzo_store_s;

namespace vzo_store {

// The directory at relative (from the root; "" is the root itself, which is
// borrowed, not duplicated), opened O_PATH for use with the *at calls. On
// failure the Fd is invalid and errno tells why: ENOENT, ENOTDIR, or ELOOP
// when a component is a symbolic link.
Fd openDirectory(const vzo_store_s& store, std::string_view relative);

// The same, creating missing directories with mode on the way.
Fd openDirectoryCreating(const vzo_store_s& store, std::string_view relative, mode_t mode);

// Opens name in the directory dir as a directory, never following a symbolic
// link: access (O_PATH or O_RDONLY) with O_DIRECTORY, O_NOFOLLOW and
// O_CLOEXEC. -1 on failure with errno as openat sets it, except that a
// symbolic link reports ELOOP, as openat2 does, where openat says ENOTDIR;
// ENOTDIR then means anything else that is not a directory.
int openSubdirectory(int dir, const char* name, int access);

// Opens the entry at relative (not the root) itself, O_PATH: a symbolic link
// as the link, no link followed on the way. Uses openat2 only: false when it
// cannot serve (then use openDirectory on the parent); otherwise true, with
// *result valid or errno set as openDirectory sets it.
bool openEntryBeneath(const vzo_store_s& store, std::string_view relative, Fd* result);

}  // namespace vzo_store

#endif  // VZO_STORE_RESOLVE_H
