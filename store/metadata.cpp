// Metadata operations: statuses, listings, summaries, mkdir, remove, rename,
// exists, permissions and owners. Every entry is reached through *at calls
// on a directory opened beneath the root; the last component is never
// followed when it is a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "export.h"
#include "faults.h"
#include "gate.h"
#include "names.h"
#include "operations.h"
#include "resolve.h"
#include "target.h"
#include "tree_walk.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace vzo_store {

namespace {

// O_NOFOLLOW makes opening a symbolic link fail with ELOOP, and O_DIRECTORY makes any other
// non-directory fail with ENOTDIR.
constexpr int kReadDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Directory 1, regular file 2, symbolic link 3; fifos, sockets and devices all report 0.
int32_t typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return 1;
  if (S_ISREG(mode)) return 2;
  if (S_ISLNK(mode)) return 3;
  return 0;
}

// Sub-millisecond precision is truncated: 2 s plus 1999999 ns gives 2001.
int64_t milliseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

void fillStatus(vzo_file_status_s& status, std::string path, const struct stat& info,
                NameMemo& names, const Faults* faults) {
  status.path = std::move(path);
  status.user = names.user(info.st_uid);
  status.group = names.group(info.st_gid);
  status.type = typeOf(info.st_mode);
  // Keeps the setuid, setgid and sticky bits with the permission bits: mode 0104755 gives 04755.
  status.perm = static_cast<int32_t>(info.st_mode & 07777);
  status.size = info.st_size;
  status.mtime = milliseconds(info.st_mtim);
  status.atime = milliseconds(info.st_atim);
  // The fault flags are copied into the status so its accessors can answer null later.
  if (faults) {
    status.nullPath = faults->nullStatusPath();
    status.nullUser = faults->nullStatusUser();
    status.nullGroup = faults->nullStatusGroup();
  }
}

// Opens the entry named by path for reading it as a directory.
int openDirectoryForReading(const vzo_store_s& store, const StorePath& path, int parent) {
  // The root is reopened through "." rather than handing back rootFd, because the caller wraps the
  // result in an owning Fd that closes it.
  if (path.isRoot()) return ::openat(store.rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return openSubdirectory(parent, path.name(), O_RDONLY);
}

// Failure of opening a subdirectory met during a walk: the entry was
// removed or replaced meanwhile, which the walk passes over.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The walks below keep one frame per directory level on a stack of their
// own (TreeWalk), so no depth of tree recurses in native code.

struct ListedEntry {
  std::string name;
  struct stat info;
};

// A directory being listed: its entries sorted by name, the next one to
// give, and the length of its store path.
struct ListFrame {
  std::vector<ListedEntry> entries;
  size_t next = 0;
  size_t pathLength = 0;
};

// The entries of the walk's innermost directory, sorted by name, each with
// its status (an entry removed meanwhile is left out). False with errno set.
bool readSorted(TreeWalk& walk, std::vector<DirectoryName>& names, ListFrame* frame) {
  if (!walk.readNames(&names)) return false;
  // std::string's operator< orders names by byte value, so "B" sorts before "a".
  std::sort(names.begin(), names.end(),
            [](const DirectoryName& a, const DirectoryName& b) { return a.name < b.name; });
  int dir = walk.top();
  frame->entries.reserve(names.size());
  for (DirectoryName& name : names) {
    struct stat info;
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so a recursive listing never descends through
    // one.
    if (::fstatat(dir, name.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      return false;
    }
    frame->entries.push_back(ListedEntry{std::move(name.name), info});
  }
  return true;
}

// Appends the entries of the directory dir named dirPath, sorted by name,
// each directory followed at once by its own entries when recursive.
bool listInto(Fd dir, const std::string& dirPath, bool recursive, vzo_list_dir_result_s& out,
              NameMemo& names, const Faults* faults, int* error) {
  TreeWalk walk(std::move(dir));
  std::vector<DirectoryName> scratch;
  std::vector<ListFrame> stack(1);
  // The comma expression stores errno into *error and answers false.
  if (!readSorted(walk, scratch, &stack.back())) return *error = errno, false;
  stack.back().pathLength = dirPath.size();
  // Only the first level is reserved for; deeper levels grow the vector as they are read.
  out.entries.reserve(out.entries.size() + stack.back().entries.size());
  std::string path = dirPath;
  while (!stack.empty()) {
    // frame and entry refer into stack, so neither is used after the push_back at the end of this
    // loop.
    ListFrame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      walk.leave();
      continue;
    }
    const ListedEntry& entry = frame.entries[frame.next++];
    // path is cut back to this directory's prefix, then extended. A one-character prefix gets no
    // extra separator: "/" and "a" give "/a", while "/d" and "a" give "/d/a".
    path.resize(frame.pathLength);
    if (path.size() > 1) path.push_back('/');
    path.append(entry.name);
    out.entries.emplace_back();
    // Each entry is emitted before its own contents, so a directory is followed immediately by
    // everything beneath it.
    fillStatus(out.entries.back(), path, entry.info, names, faults);
    if (!recursive || !S_ISDIR(entry.info.st_mode)) continue;
    if (!walk.enter(entry.name)) {
      // A subdirectory that vanished keeps the status already added; only its contents are
      // skipped.
      if (vanished(errno)) continue;
      return *error = errno, false;
    }
    ListFrame inner;
    inner.pathLength = path.size();
    // inner is read before it is pushed, so a read failure leaves the stack as it was.
    if (!readSorted(walk, scratch, &inner)) return *error = errno, false;
    stack.push_back(std::move(inner));
  }
  return true;
}

// Adds one entry that is not a directory to a summary.
void countFile(const struct stat& info, vzo_content_summary_s& summary) {
  summary.fileCount += 1;
  if (S_ISREG(info.st_mode)) summary.fileSize += info.st_size;
}

// A directory being summarised: its subdirectories still to enter.
struct SummaryFrame {
  std::vector<std::string> directories;
  size_t next = 0;
};

// Counts the entries of the walk's innermost directory into summary and
// keeps its subdirectories in frame when recursive. False with errno set.
bool summariseOne(TreeWalk& walk, std::vector<DirectoryName>& names, bool recursive,
                  vzo_content_summary_s& summary, SummaryFrame* frame) {
  if (!walk.readNames(&names)) return false;
  int dir = walk.top();
  for (DirectoryName& name : names) {
    struct stat info;
    // d_type saves an fstatat for directories and links; DT_UNKNOWN and any other type are checked
    // with fstatat.
    bool directory = name.type == DT_DIR;
    if (!directory && name.type != DT_LNK) {
      if (::fstatat(dir, name.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return false;
      }
      directory = S_ISDIR(info.st_mode);
    } else {
      // Only st_mode is set, which is all countFile reads. A link counts as a file with no size,
      // since it is not S_ISREG.
      info.st_mode = directory ? S_IFDIR : S_IFLNK;
    }
    if (!directory) {
      countFile(info, summary);
      continue;
    }
    // A directory with a 10-byte file, a link and one subdirectory gives fileCount 2, fileSize 10
    // and dirCount 1. The starting directory is never counted.
    summary.dirCount += 1;
    if (recursive) frame->directories.push_back(std::move(name.name));
  }
  return true;
}

// Adds the entries of the directory dir to a summary.
bool summarise(Fd dir, bool recursive, vzo_content_summary_s& summary, int* error) {
  TreeWalk walk(std::move(dir));
  std::vector<DirectoryName> scratch;
  std::vector<SummaryFrame> stack(1);
  // Without recursive the first frame holds no directories, so the loop below pops it at once.
  if (!summariseOne(walk, scratch, recursive, summary, &stack.back())) {
    return *error = errno, false;
  }
  while (!stack.empty()) {
    SummaryFrame& frame = stack.back();
    if (frame.next == frame.directories.size()) {
      stack.pop_back();
      walk.leave();
      continue;
    }
    if (!walk.enter(frame.directories[frame.next++])) {
      if (vanished(errno)) continue;
      return *error = errno, false;
    }
    SummaryFrame inner;
    if (!summariseOne(walk, scratch, recursive, summary, &inner)) return *error = errno, false;
    stack.push_back(std::move(inner));
  }
  return true;
}

// A directory being emptied: its entries (name, maybe a directory) and the
// next one to remove.
struct RemoveFrame {
  std::vector<std::pair<std::string, bool>> entries;
  size_t next = 0;
};

bool readForRemoval(TreeWalk& walk, std::vector<DirectoryName>& names, RemoveFrame* frame) {
  if (!walk.readNames(&names)) return false;
  frame->entries.reserve(names.size());
  for (DirectoryName& name : names) {
    // DT_UNKNOWN is tried as a directory too; if entering it fails with ENOTDIR or ELOOP, it is
    // unlinked as a file.
    bool maybeDirectory = name.type == DT_DIR || name.type == DT_UNKNOWN;
    frame->entries.emplace_back(std::move(name.name), maybeDirectory);
  }
  return true;
}

// Removes everything inside the directory dir.
bool removeContents(Fd dir, int* error) {
  TreeWalk walk(std::move(dir));
  std::vector<DirectoryName> scratch;
  std::vector<RemoveFrame> stack(1);
  if (!readForRemoval(walk, scratch, &stack.back())) return *error = errno, false;
  while (!stack.empty()) {
    RemoveFrame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      // The starting directory is not removed here; its caller unlinks it once its contents are
      // gone.
      if (stack.empty()) break;
      // The directory just emptied goes from its parent.
      std::string name = walk.name();
      walk.leave();
      int parent = walk.top();
      if (parent < 0) {
        // If the parent level is gone (a vanished errno), the emptied directory is left and the
        // walk continues.
        if (vanished(errno)) continue;
        return *error = errno, false;
      }
      // ENOENT is tolerated because the entry may have been removed concurrently.
      if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return *error = errno, false;
      }
      continue;
    }
    auto& [name, maybeDirectory] = frame.entries[frame.next++];
    int parent = walk.top();
    if (parent < 0) {
      if (!vanished(errno)) return *error = errno, false;
      // Marks the whole frame done, so the remaining names are not removed from whatever replaced
      // the directory.
      frame.next = frame.entries.size();  // the directory was replaced meanwhile
      continue;
    }
    if (maybeDirectory) {
      if (walk.enter(name)) {
        RemoveFrame inner;
        if (!readForRemoval(walk, scratch, &inner)) return *error = errno, false;
        stack.push_back(std::move(inner));
        continue;
      }
      // An entry that was removed meanwhile is passed over.
      if (errno == ENOENT) continue;
      if (errno != ENOTDIR && errno != ELOOP) return *error = errno, false;
    }
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      return *error = errno, false;
    }
  }
  return true;
}

// The status of the entry path names, without following a final link.
bool statEntry(const vzo_store_s& store, const StorePath& path, int parent,
               struct stat* info) {
  // The root is answered through rootFd, since it has no parent to look it up in.
  if (path.isRoot()) return ::fstat(store.rootFd, info) == 0;
  return ::fstatat(parent, path.name(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

// chmod of the object an O_PATH descriptor refers to.
int changeMode(int fd, mode_t mode) {
  // fchmodat2 with AT_EMPTY_PATH changes the mode through the O_PATH descriptor itself.
  if (::syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  // When fchmodat2 is missing (ENOSYS) or refused (EINVAL), chmod goes through the /proc/self/fd
  // link, which resolves to the object the descriptor refers to.
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(link.c_str(), mode);
}

}  // namespace

bool mkdir(vzo_handle_ctx_s& ctx, const char* raw, bool recursive, int32_t permission) {
  static const char op[] = "mkdir";
  StorePath path;
  if (!prepare(ctx, op, raw, &path)) return false;
  // The root always exists, so making it succeeds with nothing done.
  if (path.isRoot()) return true;
  mode_t mode = static_cast<mode_t>(permission) & 07777;
  // With recursive, missing parents are created along the way and mode is passed for them.
  Fd parent = recursive ? openDirectoryCreating(*ctx.store, path.parentRelative(), mode)
                        : openDirectory(*ctx.store, path.parentRelative());
  // failErrno returns void; the comma expression answers false.
  if (!parent.valid()) return failErrno(ctx, op, path.text(), errno), false;
  if (::mkdirat(parent.get(), path.name(), mode) == 0) return true;
  int error = errno;
  struct stat info;
  // An existing directory counts as success, so mkdir can be repeated. Any other existing entry
  // fails, a link to a directory included, since the link is not followed.
  if (error == EEXIST && ::fstatat(parent.get(), path.name(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    fail(ctx, VZO_ERR_ALREADY_EXISTS, op, path.text(), "exists and is not a directory");
    return false;
  }
  // If the fstatat above failed, error is still EEXIST and reports VZO_ERR_ALREADY_EXISTS.
  failErrno(ctx, op, path.text(), error);
  return false;
}

bool rename(vzo_handle_ctx_s& ctx, const char* rawFrom, const char* rawTo) {
  static const char op[] = "rename";
  StorePath from;
  StorePath to;
  // Both paths are checked before anything is opened; the first that fails has already set ctx.
  if (!prepare(ctx, op, rawFrom, &from) || !prepare(ctx, op, rawTo, &to)) return false;
  std::string both = from.text() + " to " + to.text();
  if (from.isRoot() || to.isRoot()) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, both, "the store root cannot be renamed or replaced");
    return false;
  }
  Fd fromParent;
  Fd toParent;
  if (!openParent(ctx, op, from, &fromParent) || !openParent(ctx, op, to, &toParent)) {
    return false;
  }
  if (::renameat(fromParent.get(), from.name(), toParent.get(), to.name()) == 0) return true;
  // Here EXDEV means two file systems, not a path leaving the root.
  if (errno == EXDEV) {
    // This bypasses failErrno, which would report EXDEV as VZO_ERR_INVALID_ARGUMENT with the
    // store-root text.
    fail(ctx, VZO_ERR_SYSTEM, op, both, systemText(EXDEV));
    return false;
  }
  failErrno(ctx, op, both, errno);
  return false;
}

bool remove(vzo_handle_ctx_s& ctx, const char* raw, bool recursive) {
  static const char op[] = "remove";
  StorePath path;
  Fd parent;
  if (!prepare(ctx, op, raw, &path)) return false;
  if (path.isRoot()) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, path.text(), "the store root cannot be removed");
    return false;
  }
  if (!openParent(ctx, op, path, &parent)) return false;
  struct stat info;
  // The entry is examined without following a link, so a link to a directory is unlinked as a link
  // and its target is untouched.
  if (::fstatat(parent.get(), path.name(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return failErrno(ctx, op, path.text(), errno), false;
  }
  int flags = 0;
  if (S_ISDIR(info.st_mode)) {
    flags = AT_REMOVEDIR;
    int error = 0;
    if (recursive) {
      // If the directory was replaced by a link after the fstatat, O_NOFOLLOW makes this fail with
      // ELOOP.
      Fd dir(::openat(parent.get(), path.name(), kReadDirectoryFlags));
      if (!dir.valid()) return failErrno(ctx, op, path.text(), errno), false;
      if (!removeContents(std::move(dir), &error)) {
        return failErrno(ctx, op, path.text(), error), false;
      }
    }
  }
  // Without recursive, a non-empty directory fails here with ENOTEMPTY, reported as
  // VZO_ERR_WRONG_KIND.
  if (::unlinkat(parent.get(), path.name(), flags) == 0) return true;
  failErrno(ctx, op, path.text(), errno);
  return false;
}

bool exists(vzo_handle_ctx_s& ctx, const char* raw) {
  static const char op[] = "exists";
  StorePath path;
  if (!prepare(ctx, op, raw, &path)) return false;
  if (statPath(*ctx.store, path, nullptr)) return true;
  int error = errno;
  // Absent, or behind something that is not a directory in the store's view.
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) return false;
  failErrno(ctx, op, path.text(), error);
  return false;
}

bool setPermission(vzo_handle_ctx_s& ctx, const char* raw, int16_t permission) {
  static const char op[] = "setPermission";
  StorePath path;
  Fd parent;
  if (!prepare(ctx, op, raw, &path) || !openParent(ctx, op, path, &parent)) return false;
  // The root is borrowed so that the Fd does not close rootFd. O_PATH | O_NOFOLLOW opens a link
  // itself rather than its target.
  Fd target = path.isRoot()
                  ? Fd::borrow(ctx.store->rootFd)
                  : Fd(::openat(parent.get(), path.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!target.valid() || ::fstat(target.get(), &info) != 0) {
    return failErrno(ctx, op, path.text(), errno), false;
  }
  // fstat on an O_PATH descriptor opened with O_NOFOLLOW shows S_ISLNK when the entry is a link.
  if (S_ISLNK(info.st_mode)) {
    fail(ctx, VZO_ERR_WRONG_KIND, op, path.text(),
         "a symbolic link has no permission bits of its own");
    return false;
  }
  // Going through uint16_t avoids sign extension: -1 becomes 0xFFFF, and masking leaves 07777.
  mode_t mode = static_cast<mode_t>(static_cast<uint16_t>(permission)) & 07777;
  if (changeMode(target.get(), mode) == 0) return true;
  failErrno(ctx, op, path.text(), errno);
  return false;
}

bool setOwner(vzo_handle_ctx_s& ctx, const char* raw, const char* user, const char* group) {
  static const char op[] = "setOwner";
  StorePath path;
  if (!prepare(ctx, op, raw, &path)) return false;
  if (!user || !group) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, path.text(), "no user or group given");
    return false;
  }
  // An empty name leaves -1 here, which fchownat takes as leaving that id unchanged.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (*user && !Names::userId(user, &uid)) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, path.text(), std::string("unknown user ") + user);
    return false;
  }
  if (*group && !Names::groupId(group, &gid)) {
    fail(ctx, VZO_ERR_INVALID_ARGUMENT, op, path.text(), std::string("unknown group ") + group);
    return false;
  }
  Fd parent;
  if (!openParent(ctx, op, path, &parent)) return false;
  // For the root, AT_EMPTY_PATH acts on rootFd itself. Elsewhere AT_SYMLINK_NOFOLLOW changes the
  // owner of a link rather than its target.
  int result = path.isRoot()
                   ? ::fchownat(ctx.store->rootFd, "", uid, gid, AT_EMPTY_PATH)
                   : ::fchownat(parent.get(), path.name(), uid, gid, AT_SYMLINK_NOFOLLOW);
  if (result == 0) return true;
  failErrno(ctx, op, path.text(), errno);
  return false;
}

vzo_file_status_s* getFileStatus(vzo_handle_ctx_s& ctx, const char* raw) {
  static const char op[] = "getFileStatus";
  StorePath path;
  if (!prepare(ctx, op, raw, &path)) return nullptr;
  struct stat info;
  if (!statPath(*ctx.store, path, &info)) return failErrno(ctx, op, path.text(), errno), nullptr;
  // The unique_ptr frees the status if fillStatus throws; release hands it to the caller, who
  // frees it with vzo_freeFileStatus.
  auto status = std::make_unique<vzo_file_status_s>();
  NameMemo names;
  fillStatus(*status, path.text(), info, names, ctx.faults);
  return status.release();
}

vzo_list_dir_result_s* listDir(vzo_handle_ctx_s& ctx, const char* raw, bool recursive) {
  static const char op[] = "listDir";
  StorePath path;
  Fd parent;
  if (!prepare(ctx, op, raw, &path) || !openParent(ctx, op, path, &parent)) return nullptr;
  int fd = openDirectoryForReading(*ctx.store, path, parent.get());
  if (fd < 0) return failErrno(ctx, op, path.text(), errno), nullptr;
  Fd dir(fd);
  // The fault flags are copied onto the listing before it is filled.
  auto listing = std::make_unique<vzo_list_dir_result_s>();
  if (ctx.faults) {
    listing->nullFirst = ctx.faults->nullFirstEntry();
    listing->nullMarker = ctx.faults->nullNextMarker();
  }
  NameMemo names;
  int error = 0;
  // dir is moved into the walk, which owns the descriptor from here on.
  if (!listInto(std::move(dir), path.text(), recursive, *listing, names, ctx.faults, &error)) {
    failErrno(ctx, op, path.text(), error);
    return nullptr;
  }
  return listing.release();
}

vzo_content_summary_s* getContentSummary(vzo_handle_ctx_s& ctx, const char* raw,
                                         bool recursive) {
  static const char op[] = "getContentSummary";
  StorePath path;
  Fd parent;
  if (!prepare(ctx, op, raw, &path) || !openParent(ctx, op, path, &parent)) return nullptr;
  struct stat info;
  if (!statEntry(*ctx.store, path, parent.get(), &info)) {
    return failErrno(ctx, op, path.text(), errno), nullptr;
  }
  auto summary = std::make_unique<vzo_content_summary_s>();
  // A non-directory gives fileCount 1, and its size when it is a regular file.
  if (!S_ISDIR(info.st_mode)) {
    countFile(info, *summary);
    return summary.release();
  }
  int fd = openDirectoryForReading(*ctx.store, path, parent.get());
  // errno is captured before anything else can change it; when summarise fails, it writes error
  // itself.
  int error = fd < 0 ? errno : 0;
  if (fd < 0 || !summarise(Fd(fd), recursive, *summary, &error)) {
    failErrno(ctx, op, path.text(), error);
    return nullptr;
  }
  return summary.release();
}

}  // namespace vzo_store

// ---- Entry points ----------------------------------------------------------

using vzo_store::Call;
using vzo_store::enter;

// The trailing options argument is ignored. enter answers false when ctx is null, a fault answers
// or the body throws.
VZO_EXPORT bool vzo_mkdir(VzoHandleCtx_t ctx, const char* path, bool recursive,
                          int32_t permission, VzoOptions_t) {
  return enter(ctx, Call::mkdir, false, [&](vzo_handle_ctx_s& c) {
    return vzo_store::mkdir(c, path, recursive, permission);
  });
}

VZO_EXPORT bool vzo_rename(VzoHandleCtx_t ctx, const char* from, const char* to, VzoOptions_t) {
  return enter(ctx, Call::rename, false,
               [&](vzo_handle_ctx_s& c) { return vzo_store::rename(c, from, to); });
}

VZO_EXPORT bool vzo_remove(VzoHandleCtx_t ctx, const char* path, bool recursive, VzoOptions_t) {
  return enter(ctx, Call::remove, false,
               [&](vzo_handle_ctx_s& c) { return vzo_store::remove(c, path, recursive); });
}

VZO_EXPORT bool vzo_exists(VzoHandleCtx_t ctx, const char* path, VzoOptions_t) {
  return enter(ctx, Call::exists, false,
               [&](vzo_handle_ctx_s& c) { return vzo_store::exists(c, path); });
}

VZO_EXPORT bool vzo_setPermission(VzoHandleCtx_t ctx, const char* path, int16_t permission,
                                  VzoOptions_t) {
  return enter(ctx, Call::setPermission, false, [&](vzo_handle_ctx_s& c) {
    return vzo_store::setPermission(c, path, permission);
  });
}

VZO_EXPORT bool vzo_setOwner(VzoHandleCtx_t ctx, const char* path, const char* user,
                             const char* group, VzoOptions_t) {
  return enter(ctx, Call::setOwner, false,
               [&](vzo_handle_ctx_s& c) { return vzo_store::setOwner(c, path, user, group); });
}

VZO_EXPORT VzoFileStatus_t vzo_getFileStatus(VzoHandleCtx_t ctx, const char* path,
                                             VzoOptions_t) {
  return enter(ctx, Call::getFileStatus, VzoFileStatus_t(),
               [&](vzo_handle_ctx_s& c) { return vzo_store::getFileStatus(c, path); });
}

VZO_EXPORT VzoListDirResult_t vzo_listDir(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                          VzoOptions_t) {
  return enter(ctx, Call::listDir, VzoListDirResult_t(),
               [&](vzo_handle_ctx_s& c) { return vzo_store::listDir(c, path, recursive); });
}

VZO_EXPORT VzoContentSummary_t vzo_getContentSummary(VzoHandleCtx_t ctx, const char* path,
                                                     bool recursive, VzoOptions_t) {
  return enter(ctx, Call::getContentSummary, VzoContentSummary_t(), [&](vzo_handle_ctx_s& c) {
    return vzo_store::getContentSummary(c, path, recursive);
  });
}

// ---- Result accessors ------------------------------------------------------

VZO_EXPORT const char* vzo_getFileStatusPath(VzoFileStatus_t status) {
  // The pointer stays valid until the status is freed; the fault flag alone makes it null.
  return status && !status->nullPath ? status->path.c_str() : nullptr;
}

VZO_EXPORT const char* vzo_getFileStatusUser(VzoFileStatus_t status) {
  return status && !status->nullUser ? status->user.c_str() : nullptr;
}

VZO_EXPORT const char* vzo_getFileStatusGroup(VzoFileStatus_t status) {
  return status && !status->nullGroup ? status->group.c_str() : nullptr;
}

VZO_EXPORT int32_t vzo_getFileStatusType(VzoFileStatus_t status) {
  return status ? status->type : 0;
}

VZO_EXPORT int32_t vzo_getFileStatusPerm(VzoFileStatus_t status) {
  return status ? status->perm : 0;
}

VZO_EXPORT int64_t vzo_getFileStatusSize(VzoFileStatus_t status) {
  return status ? status->size : 0;
}

VZO_EXPORT int64_t vzo_getFileStatusMtime(VzoFileStatus_t status) {
  return status ? status->mtime : 0;
}

VZO_EXPORT int64_t vzo_getFileStatusAtime(VzoFileStatus_t status) {
  return status ? status->atime : 0;
}

VZO_EXPORT void vzo_freeFileStatus(VzoFileStatus_t status) { delete status; }

VZO_EXPORT int64_t vzo_getListDirResultSize(VzoListDirResult_t result) {
  return result ? static_cast<int64_t>(result->entries.size()) : 0;
}

// An index outside [0, size) answers null rather than failing.
VZO_EXPORT VzoFileStatus_t vzo_getListDirFileStatus(VzoListDirResult_t result, int64_t index) {
  if (!result || index < 0 || index >= static_cast<int64_t>(result->entries.size())) {
    return nullptr;
  }
  if (index == 0 && result->nullFirst) return nullptr;
  // The pointer is into the listing's own vector, so it lives until vzo_freeListDirResult and is
  // not a separate handle.
  return &result->entries[static_cast<size_t>(index)];
}

// A listing is always produced whole, so it is never reported truncated.
VZO_EXPORT bool vzo_isListDirResultTruncated(VzoListDirResult_t) { return false; }

VZO_EXPORT const char* vzo_getListDirResultNextMarker(VzoListDirResult_t result) {
  // There is no paging, so the marker is always the empty string, or null under the fault.
  return result && !result->nullMarker ? "" : nullptr;
}

VZO_EXPORT void vzo_freeListDirResult(VzoListDirResult_t result) { delete result; }

VZO_EXPORT int64_t vzo_getContentSummaryFileSize(VzoContentSummary_t summary) {
  return summary ? summary->fileSize : 0;
}

VZO_EXPORT int64_t vzo_getContentSummaryFileCount(VzoContentSummary_t summary) {
  return summary ? summary->fileCount : 0;
}

VZO_EXPORT int64_t vzo_getContentSummaryDirectoryCount(VzoContentSummary_t summary) {
  return summary ? summary->dirCount : 0;
}

VZO_EXPORT void vzo_freeContentSummary(VzoContentSummary_t summary) { delete summary; }
