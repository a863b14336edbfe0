// The connection: initialising and ending it, the store lookup, the
// conversion of library file statuses, and the metadata operations with
// their asynchronous twins.
#include "VzoFileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "VorzoReader.h"
#include "VorzoWriter.h"
#include "VzoAsync.h"
#include "VzoCall.h"

namespace {

using vzo::Reply;

// The environment overrides the endpoint and the credentials; a variable
// that is set counts, even when empty.
constexpr struct {
  const char* variable;
  const char* key;
} kEnvironmentOverrides[] = {
    {"OVK_ENDPOINT", "fs.ovk.endpoint"},
    {"OVK_ACCESS_ID", "fs.ovk.accessKeyId"},
    {"OVK_ACCESS_KEY", "fs.ovk.accessKeySecret"},
};

constexpr int32_t kNewMode = 0777;

// ---- Outcomes, shared by each operation and its asynchronous twin ----------

// A truth-valued call: the library's failure with the prefix; else success
// for true and the operation's own failure for false.
template <typename OnFalse>
VzoStatus truthStatus(const Reply<bool>& reply, const char* prefix, OnFalse&& onFalse) {
  if (reply.failed()) return reply.failure(prefix);
  return reply.value ? VzoStatus::OK() : onFalse();
}

VzoStatus mkdirStatus(const Reply<bool>& reply, const std::string& path) {
  return truthStatus(reply, "mkdir failed: ",
                     [&] { return VzoStatus::IOError("mkdir failed: ", path); });
}

VzoStatus removeStatus(const Reply<bool>& reply, const std::string& path, bool recursive) {
  return truthStatus(reply, "delete failed: ", [&] {
    return VzoStatus::IOError("delete failed: ", path, " recursive ", recursive);
  });
}

VzoStatus renameStatus(const Reply<bool>& reply, const std::string& oldpath,
                       const std::string& newpath) {
  return truthStatus(reply, "rename failed: ", [&] {
    return VzoStatus::IOError("rename failed, from ", oldpath, " to ", newpath);
  });
}

VzoStatus existsStatus(const Reply<bool>& reply, const std::string& path) {
  return truthStatus(reply, "exists failed: ",
                     [&] { return VzoStatus::NotFound(path, " doesn't exist."); });
}

VzoStatus setPermissionStatus(const Reply<bool>& reply, const std::string& path) {
  return truthStatus(reply, "setPermission failed: ",
                     [&] { return VzoStatus::IOError("setPermission failed: ", path); });
}

VzoStatus setOwnerStatus(const Reply<bool>& reply, const std::string& path) {
  return truthStatus(reply, "setOwner failed: ",
                     [&] { return VzoStatus::IOError("setOwner failed: ", path); });
}

// A file-status lookup: the library's "not found" names the path.
VzoStatus fileInfoStatus(const vzo::CtxError& error, const std::string& path) {
  if (error.code == VzoStatus::kNotFound) return VzoStatus::NotFound("cant not found ", path);
  return error.status("get status failed: ");
}

// Appends the listing's entries (null ones skipped) and takes its truncation
// flag and, when it has one, its marker.
void appendListing(VzoListDirResult_t listing, VzoListResult* result) {
  if (!listing) return;
  const int64_t size = vzo_getListDirResultSize(listing);
  for (int64_t i = 0; i < size; ++i) {
    if (VzoFileStatus_t entry = vzo_getListDirFileStatus(listing, i)) {
      VzoFileSystem::covertToFileInfo(entry, &result->infos.emplace_back());
    }
  }
  result->truncated = vzo_isListDirResultTruncated(listing);
  if (const char* marker = vzo_getListDirResultNextMarker(listing)) result->nextMarker = marker;
}

void readSummary(VzoContentSummary_t summary, VzoContentSummary* result) {
  if (!summary) return;
  result->fileSize = vzo_getContentSummaryFileSize(summary);
  result->fileCount = vzo_getContentSummaryFileCount(summary);
  result->dirCount = vzo_getContentSummaryDirectoryCount(summary);
}

// ---- Rename -------------------------------------------------------------------

// The components of a store path: empty and "." components are ignored and
// ".." takes back the one before; nothing when it climbs above the root.
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  return parts;
}

// Whether newpath is oldpath itself or lies inside it (or may, when either
// cannot be read as a store path): a rename onto it cannot replace it.
bool sameOrInside(const std::string& oldpath, const std::string& newpath) {
  auto from = components(oldpath);
  auto to = components(newpath);
  if (!from || !to) return true;
  return to->size() >= from->size() && std::equal(from->begin(), from->end(), to->begin());
}

// Whether a rename may replace newpath: the source exists, the destination
// exists and is neither the root, the source nor inside it.
bool replaceable(VzoFileSystem& fs, const std::string& oldpath, const std::string& newpath) {
  auto to = components(newpath);
  return to && !to->empty() && !sameOrInside(oldpath, newpath) && fs.exists(newpath).ok() &&
         fs.exists(oldpath).ok();
}

Reply<bool> callRename(VzoStore_t store, const std::string& oldpath, const std::string& newpath) {
  return vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
    return vzo_rename(ctx, oldpath.c_str(), newpath.c_str(), nullptr);
  });
}

VzoStatus libraryRename(VzoStore_t store, const std::string& oldpath, const std::string& newpath) {
  return renameStatus(callRename(store, oldpath, newpath), oldpath, newpath);
}

// Whether the library refused a rename because of what is at the
// destination: it exists (3002), or is of another kind (3006).
bool inTheWay(const VzoStatus& status) { return status.code() == 3002 || status.code() == 3006; }

// A hidden name beside path (an existing entry other than the root), unique
// within the process.
std::string asideName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  std::string result;
  auto parts = components(path);
  for (size_t i = 0; i + 1 < parts->size(); ++i) result.append("/").append((*parts)[i]);
  return result.append("/.").append(parts->back()).append(".vzo-replaced-")
      .append(std::to_string(::getpid())).append("-").append(std::to_string(++counter));
}

// Replaces newpath by oldpath where the library's rename refused to (a file
// onto a directory, or a library that never replaces): the destination is
// moved aside, the source moved in, and only then is the old destination
// removed, without recursion. Any failure puts both back, so a failed rename
// loses neither; it reports refused, the library's first answer, unless the
// source could not be moved in.
VzoStatus replaceAside(VzoFileSystem& fs, VzoStore_t store, const std::string& oldpath,
                       const std::string& newpath, const VzoStatus& refused) {
  const std::string aside = asideName(newpath);
  if (!libraryRename(store, newpath, aside).ok()) return refused;
  VzoStatus status = libraryRename(store, oldpath, newpath);
  if (status.ok()) {
    if (fs.remove(aside, false).ok()) return status;
    libraryRename(store, newpath, oldpath);
    status = refused;
  }
  libraryRename(store, aside, newpath);
  return status;
}

// The outcome of a rename whose library call answered reply: a refusal
// because of the destination leads to replacing it.
VzoStatus finishRename(VzoFileSystem& fs, VzoStore_t store, const Reply<bool>& reply,
                       const std::string& oldpath, const std::string& newpath) {
  VzoStatus renamed = renameStatus(reply, oldpath, newpath);
  if (!inTheWay(renamed) || !replaceable(fs, oldpath, newpath)) return renamed;
  return replaceAside(fs, store, oldpath, newpath, renamed);
}

// ---- Streams ------------------------------------------------------------------

// Opens path with flags; on success *result holds a new Stream over it.
template <typename Stream, typename StreamPtr>
VzoStatus openStream(const VzoFileSystem& fs, const std::string& path, int32_t flags,
                     const char* prefix, StreamPtr* result) {
  auto [store, lookup] = fs.GetVzoStore(path);
  if (!lookup.ok()) return lookup;
  auto reply = vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedStream(vzo_open(ctx, path.c_str(), flags, kNewMode, nullptr));
  });
  if (reply.failed()) return reply.failure(prefix);
  if (!reply.value) return VzoStatus::IOError(prefix, "the library gave no stream for ", path);
  *result = std::make_unique<Stream>(path, store, reply.value.release());
  return VzoStatus::OK();
}

// ---- Asynchronous records and completions ----------------------------------

// The record of a truth-valued call whose outcome names one path.
template <VzoStatus (*Outcome)(const Reply<bool>&, const std::string&)>
struct PathArgs {
  std::string path;
  VzoStatusCallback callback;
  VzoStatus status(const Reply<bool>& reply) const { return Outcome(reply, path); }
};
using MkdirArgs = PathArgs<mkdirStatus>;
using ExistsArgs = PathArgs<existsStatus>;
using SetPermissionArgs = PathArgs<setPermissionStatus>;
using SetOwnerArgs = PathArgs<setOwnerStatus>;

struct RemoveArgs {
  std::string path;
  bool recursive;
  VzoStatusCallback callback;
  VzoStatus status(const Reply<bool>& reply) const {
    return removeStatus(reply, path, recursive);
  }
};

// A rename that the library refuses because of its destination is finished
// synchronously in the completion, as rename does.
struct RenameArgs {
  VzoFileSystem* fs;
  VzoStore_t store;
  std::string oldpath;
  std::string newpath;
  VzoStatusCallback callback;
  VzoStatus status(const Reply<bool>& reply) const {
    return finishRename(*fs, store, reply, oldpath, newpath);
  }
};

struct GetFileInfoArgs {
  std::string path;
  VzoFileInfoCallback callback;
};

struct ListDirArgs {
  VzoListResultCallback callback;
};

struct GetContentSummaryArgs {
  VzoContentSummaryCallback callback;
};

template <typename Args>
void truthCallback(VzoHandleCtx_t ctx, bool result, void* userdata) noexcept {
  auto args = vzo::takeRecord<Args>(userdata);
  vzo::notify(args->callback, args->status(vzo::reply(vzo::OwnedCtx(ctx), result)));
}

// The record is filled from a delivered status whatever the outcome.
void getFileInfoCallback(VzoHandleCtx_t ctx, VzoFileStatus_t fileStatus, void* userdata) noexcept {
  auto args = vzo::takeRecord<GetFileInfoArgs>(userdata);
  auto info = std::make_shared<VzoFileInfo>();
  VzoFileSystem::covertToFileInfo(fileStatus, info.get());
  if (fileStatus) vzo_freeFileStatus(fileStatus);
  VzoStatus status = fileInfoStatus(vzo::takeError(vzo::OwnedCtx(ctx)), args->path);
  vzo::notify(args->callback, status, std::move(info));
}

// A failed listing is delivered empty. A listing handed over is freed on
// every path, before the caller's callback runs.
void listDirCallback(VzoHandleCtx_t ctx, VzoListDirResult_t listing, void* userdata) noexcept {
  auto args = vzo::takeRecord<ListDirArgs>(userdata);
  vzo::OwnedListing owned(listing);
  vzo::CtxError error = vzo::takeError(vzo::OwnedCtx(ctx));
  auto result = std::make_shared<VzoListResult>();
  if (!error.failed()) appendListing(listing, result.get());
  owned.reset();
  vzo::notify(args->callback, error.status("get children failed: "), std::move(result));
}

// A failed summary is delivered as three zeros; a summary handed over is
// freed on every path.
void getContentSummaryCallback(VzoHandleCtx_t ctx, VzoContentSummary_t summary,
                               void* userdata) noexcept {
  auto args = vzo::takeRecord<GetContentSummaryArgs>(userdata);
  vzo::OwnedSummary owned(summary);
  vzo::CtxError error = vzo::takeError(vzo::OwnedCtx(ctx));
  auto result = std::make_shared<VzoContentSummary>();
  if (!error.failed()) readSummary(summary, result.get());
  owned.reset();
  vzo::notify(args->callback, error.status("get content summary failed: "), std::move(result));
}

// Starts a metadata call on store.
template <typename Args, typename Completion, typename Start>
VzoTaskPtr startOnStore(VzoStore_t store, Args args, Completion completion, Start&& start) {
  return vzo::startAsync(vzo::storeCtx(store), store, nullptr,
                         std::make_unique<Args>(std::move(args)), completion, start);
}

}  // namespace

// ---- The connection -----------------------------------------------------------

VzoFileSystem::~VzoFileSystem() {
  if (_store) vzo_freeStore(_store);
  if (_options) vzo_freeOptions(_options);
}

VzoStatus VzoFileSystem::init(const std::string& uri, const std::string& user,
                              const VzoConfigPtr& config) {
  if (_inited) return VzoStatus::InitError("already inited");

  _options = vzo_createOptions();
  if (config) {
    for (const auto& [key, value] : config->getAll()) {
      vzo_setOption(_options, key.c_str(), value.c_str());
    }
  }
  for (const auto& override : kEnvironmentOverrides) {
    if (const char* value = std::getenv(override.variable)) {
      vzo_setOption(_options, override.key, value);
    }
  }
  vzo_setOption(_options, "logger.appender", "file");

  _store = vzo_createStore(_options, uri.c_str());
  vzo::CtxError error{-1, "the library created no store"};
  if (_store) {
    auto reply = vzo::call(vzo::storeCtx(_store), [&](VzoHandleCtx_t ctx) {
      return vzo_init(ctx, user.c_str());
    });
    error = reply;
    // A store that answered false did not connect, whatever its code says.
    if (!reply.failed() && !reply.value) error = {-1, "the library answered false"};
  }
  if (error.failed()) {
    releaseHandles();
    return VzoStatus::InitError("create vzo filesystem failed, uri: ", uri, ", user: ", user,
                                ", error:  ", error.message);
  }
  _inited = true;
  return VzoStatus::OK();
}

VzoStatus VzoFileSystem::destroy() {
  if (!_inited) return VzoStatus::OK();
  releaseHandles();
  _inited = false;
  return VzoStatus::OK();
}

void VzoFileSystem::releaseHandles() {
  if (_store) {
    vzo::OwnedCtx ctx = vzo::storeCtx(_store);
    vzo_destroyStore(_store);
    vzo::takeError(std::move(ctx));  // nothing can be done about a failure here
    vzo_freeStore(_store);
    _store = nullptr;
  }
  if (_options) {
    vzo_freeOptions(_options);
    _options = nullptr;
  }
}

std::pair<VzoStore_t, VzoStatus> VzoFileSystem::GetVzoStore(const std::string& /*uri*/) const {
  if (!_inited) return {nullptr, VzoStatus::InitError()};
  return {_store, VzoStatus::OK()};
}

void VzoFileSystem::covertToFileInfo(VzoFileStatus_t fileStatus, VzoFileInfo* info) {
  if (!fileStatus) return;
  if (const char* path = vzo_getFileStatusPath(fileStatus)) info->path = path;
  if (const char* user = vzo_getFileStatusUser(fileStatus)) info->user = user;
  if (const char* group = vzo_getFileStatusGroup(fileStatus)) info->group = group;
  info->type = static_cast<int8_t>(vzo_getFileStatusType(fileStatus));
  info->perm = static_cast<int16_t>(vzo_getFileStatusPerm(fileStatus));
  info->length = vzo_getFileStatusSize(fileStatus);
  info->mtime = vzo_getFileStatusMtime(fileStatus);
  info->atime = vzo_getFileStatusAtime(fileStatus);
  // An empty directory path stays empty: there is no last character to test.
  if (info->isDir() && !info->path.empty() && info->path.back() != '/') info->path += '/';
}

// ---- Synchronous metadata operations ----------------------------------------

VzoStatus VzoFileSystem::mkdir(const std::string& path, bool recursive) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return lookup;
  return mkdirStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                       return vzo_mkdir(ctx, path.c_str(), recursive, kNewMode, nullptr);
                     }),
                     path);
}

VzoStatus VzoFileSystem::remove(const std::string& path, bool recursive) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return lookup;
  return removeStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                        return vzo_remove(ctx, path.c_str(), recursive, nullptr);
                      }),
                      path, recursive);
}

VzoStatus VzoFileSystem::rename(const std::string& oldpath, const std::string& newpath) {
  auto [store, lookup] = GetVzoStore(oldpath);
  if (!lookup.ok()) return lookup;
  // The library's rename replaces what it can in one step; nothing is
  // removed before it has been tried.
  return finishRename(*this, store, callRename(store, oldpath, newpath), oldpath, newpath);
}

VzoStatus VzoFileSystem::exists(const std::string& path) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return VzoStatus::IOError(lookup);
  return existsStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                        return vzo_exists(ctx, path.c_str(), nullptr);
                      }),
                      path);
}

VzoStatus VzoFileSystem::getFileInfo(const std::string& path, VzoFileInfo* stat) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return lookup;
  return getFileInfoInternal(store, path, stat);
}

VzoStatus VzoFileSystem::getFileInfoInternal(VzoStore_t store, const std::string& path,
                                             VzoFileInfo* info) {
  auto reply = vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedFileStatus(vzo_getFileStatus(ctx, path.c_str(), nullptr));
  });
  VzoStatus status = fileInfoStatus(reply, path);
  if (status.ok()) covertToFileInfo(reply.value.get(), info);
  return status;
}

VzoStatus VzoFileSystem::listDir(const std::string& dir, bool recursive, VzoListResult* result) {
  auto [store, lookup] = GetVzoStore(dir);
  if (!lookup.ok()) return lookup;
  auto reply = vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedListing(vzo_listDir(ctx, dir.c_str(), recursive, nullptr));
  });
  if (reply.failed()) return reply.failure("get children failed: ");
  appendListing(reply.value.get(), result);
  return VzoStatus::OK();
}

VzoStatus VzoFileSystem::getContentSummary(const std::string& dir, bool recursive,
                                           VzoContentSummary* result) {
  auto [store, lookup] = GetVzoStore(dir);
  if (!lookup.ok()) return lookup;
  auto reply = vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedSummary(vzo_getContentSummary(ctx, dir.c_str(), recursive, nullptr));
  });
  if (reply.failed()) return reply.failure("get content summary failed: ");
  readSummary(reply.value.get(), result);
  return VzoStatus::OK();
}

VzoStatus VzoFileSystem::setPermission(const std::string& path, int16_t perm) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return lookup;
  return setPermissionStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                               return vzo_setPermission(ctx, path.c_str(), perm, nullptr);
                             }),
                             path);
}

VzoStatus VzoFileSystem::setOwner(const std::string& path, const std::string& user,
                                  const std::string& group) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return lookup;
  return setOwnerStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                          return vzo_setOwner(ctx, path.c_str(), user.c_str(), group.c_str(),
                                              nullptr);
                        }),
                        path);
}

VzoStatus VzoFileSystem::openReader(const std::string& path, VzoReaderPtr* result) {
  return openStream<VorzoReader>(*this, path, VZO_OPEN_READ, "open file reader failed: ", result);
}

VzoStatus VzoFileSystem::openWriter(const std::string& path, VzoWriterPtr* result) {
  return openStream<VorzoWriter>(*this, path, VZO_OPEN_WRITE, "open file writer failed: ",
                                 result);
}

// ---- Asynchronous metadata operations ----------------------------------------

VzoTaskPtr VzoFileSystem::mkdirAsync(const std::string& path, bool recursive,
                                     VzoStatusCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, MkdirArgs{path, std::move(callback)}, truthCallback<MkdirArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_mkdirAsync(ctx, path.c_str(), recursive, kNewMode, options);
                      });
}

VzoTaskPtr VzoFileSystem::renameAsync(const std::string& oldpath, const std::string& newpath,
                                      VzoStatusCallback callback) {
  auto [store, lookup] = GetVzoStore(oldpath);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, RenameArgs{this, store, oldpath, newpath, std::move(callback)},
                      truthCallback<RenameArgs>, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_renameAsync(ctx, oldpath.c_str(), newpath.c_str(), options);
                      });
}

VzoTaskPtr VzoFileSystem::removeAsync(const std::string& path, bool recursive,
                                      VzoStatusCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, RemoveArgs{path, recursive, std::move(callback)},
                      truthCallback<RemoveArgs>, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_removeAsync(ctx, path.c_str(), recursive, options);
                      });
}

VzoTaskPtr VzoFileSystem::existsAsync(const std::string& path, VzoStatusCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, ExistsArgs{path, std::move(callback)}, truthCallback<ExistsArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_existsAsync(ctx, path.c_str(), options);
                      });
}

VzoTaskPtr VzoFileSystem::getFileInfoAsync(const std::string& path,
                                           VzoFileInfoCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, GetFileInfoArgs{path, std::move(callback)}, getFileInfoCallback,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_getFileStatusAsync(ctx, path.c_str(), options);
                      });
}

VzoTaskPtr VzoFileSystem::listDirAsync(const std::string& path, bool recursive,
                                       VzoListResultCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, ListDirArgs{std::move(callback)}, listDirCallback,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_listDirAsync(ctx, path.c_str(), recursive, options);
                      });
}

VzoTaskPtr VzoFileSystem::getContentSummaryAsync(const std::string& path, bool recursive,
                                                 VzoContentSummaryCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, GetContentSummaryArgs{std::move(callback)},
                      getContentSummaryCallback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_getContentSummaryAsync(ctx, path.c_str(), recursive, options);
                      });
}

VzoTaskPtr VzoFileSystem::setPermissionAsync(const std::string& path, int16_t perm,
                                             VzoStatusCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, SetPermissionArgs{path, std::move(callback)},
                      truthCallback<SetPermissionArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_setPermissionAsync(ctx, path.c_str(), perm, options);
                      });
}

VzoTaskPtr VzoFileSystem::setOwnerAsync(const std::string& path, const std::string& user,
                                        const std::string& group, VzoStatusCallback callback) {
  auto [store, lookup] = GetVzoStore(path);
  if (!lookup.ok()) return nullptr;
  return startOnStore(store, SetOwnerArgs{path, std::move(callback)}, truthCallback<SetOwnerArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_setOwnerAsync(ctx, path.c_str(), user.c_str(), group.c_str(),
                                                 options);
                      });
}
