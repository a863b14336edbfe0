// Opening directories beneath the root without following symbolic links.
#include "resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "faults.h"
#include "internal.h"

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace vzo_store {

namespace {

// Set once openat2 turns out to be missing (or refused by a filter).
std::atomic<bool> noOpenat2{false};

// Calls step(dir, component) for each component of relative, starting from
// the root; step returns the next directory or an invalid Fd.
template <typename Step>
Fd walk(const vzo_store_s& store, std::string_view relative, Step step) {
  Fd current = Fd::borrow(store.rootFd);
  std::string component;
  while (!relative.empty()) {
    size_t slash = relative.find('/');
    component.assign(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    Fd next = step(current.get(), component.c_str());
    if (!next.valid()) return next;
    current = std::move(next);
  }
  return current;
}

// Opens relative beneath the root with openat2 and flags. False when
// openat2 cannot serve (missing, refused, the walk forced, or a path longer
// than one system call takes, which the walk resolves a name at a time);
// otherwise true, with *result valid or errno set.
bool tryOpenat2(const vzo_store_s& store, std::string_view relative, uint64_t flags,
                Fd* result) {
  if (noOpenat2.load(std::memory_order_relaxed)) return false;
  if (store.faults && store.faults->forceWalk()) return false;
  struct open_how how = {};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The path as a C string; short ones without a heap copy.
  char small[256];
  std::string large;
  const char* text = small;
  if (relative.size() < sizeof small) {
    relative.copy(small, relative.size());
    small[relative.size()] = '\0';
  } else {
    large.assign(relative);
    text = large.c_str();
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    long fd = ::syscall(SYS_openat2, store.rootFd, text, &how, sizeof how);
    if (fd >= 0) {
      *result = Fd(static_cast<int>(fd));
      return true;
    }
    if (errno == EAGAIN) continue;  // a rename raced the lookup
    if (errno == ENOSYS || errno == EPERM) {
      noOpenat2.store(true, std::memory_order_relaxed);
      return false;
    }
    if (errno == ENAMETOOLONG) return false;
    *result = Fd();
    return true;
  }
  return false;
}

}  // namespace

int openSubdirectory(int dir, const char* name, int access) {
  int fd = ::openat(dir, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat info;
    bool link = ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    errno = link ? ELOOP : ENOTDIR;
  }
  return fd;
}

Fd openDirectory(const vzo_store_s& store, std::string_view relative) {
  if (relative.empty()) return Fd::borrow(store.rootFd);
  Fd result;
  if (tryOpenat2(store, relative, O_PATH | O_DIRECTORY | O_CLOEXEC, &result)) return result;
  return walk(store, relative,
              [](int dir, const char* name) { return Fd(openSubdirectory(dir, name, O_PATH)); });
}

bool openEntryBeneath(const vzo_store_s& store, std::string_view relative, Fd* result) {
  return tryOpenat2(store, relative, O_PATH | O_NOFOLLOW | O_CLOEXEC, result);
}

Fd openDirectoryCreating(const vzo_store_s& store, std::string_view relative, mode_t mode) {
  return walk(store, relative, [mode](int dir, const char* name) {
    int fd = openSubdirectory(dir, name, O_PATH);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir, name, mode) != 0 && errno != EEXIST) return Fd();
      fd = openSubdirectory(dir, name, O_PATH);
    }
    return Fd(fd);
  });
}

}  // namespace vzo_store
