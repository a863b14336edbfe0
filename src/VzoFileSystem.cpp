// The connection: initialising and ending it, the store lookup, the
// conversion of library file statuses, and the metadata operations with
// their asynchronous twins.
#include "VzoFileSystem.h"

#include <cstdlib>

#include "VorzoOperation.h"
#include "VorzoReader.h"
#include "VorzoWriter.h"
#include "detail/async_call.h"
#include "detail/handle_call.h"
#include "detail/shared_store.h"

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

// A file-status lookup: the library's "not found" names the path. Callers
// match on the exact text "cant not found ", spelling included.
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

// ---- Operations on a known store -----------------------------------------------

// The bodies of exists, remove and getFileInfo once the store is known, so
// that a rename runs all its steps on the one store it took.

VzoStatus existsOn(VzoStore_t store, const std::string& path) {
  return existsStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                        return vzo_exists(ctx, path.c_str(), nullptr);
                      }),
                      path);
}

VzoStatus removeOn(VzoStore_t store, const std::string& path, bool recursive) {
  return removeStatus(vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
                        return vzo_remove(ctx, path.c_str(), recursive, nullptr);
                      }),
                      path, recursive);
}

VzoStatus fileInfoOn(VzoStore_t store, const std::string& path, VzoFileInfo* info) {
  auto reply = vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedFileStatus(vzo_getFileStatus(ctx, path.c_str(), nullptr));
  });
  VzoStatus status = fileInfoStatus(reply, path);
  if (status.ok()) VzoFileSystem::covertToFileInfo(reply.value.get(), info);
  return status;
}

// ---- Rename -------------------------------------------------------------------

// Whether a rename may remove its existing destination first: only when the
// library reports both paths, and the destination is neither the source
// itself nor inside it (a directory's reported path ends with "/"). The
// paths are compared as the library normalised them. Whatever cannot be made
// sure of removes nothing and leaves the answer to the library's rename.
bool mayReplace(VzoStore_t store, const std::string& oldpath, const std::string& newpath) {
  VzoFileInfo source;
  if (!fileInfoOn(store, oldpath, &source).ok() || source.path.empty()) return false;
  VzoFileInfo destination;
  if (!fileInfoOn(store, newpath, &destination).ok() || destination.path.empty()) return false;
  const std::string& from = source.path;
  const std::string& to = destination.path;
  const bool inside = from.back() == '/' && to.compare(0, from.size(), from) == 0;
  return to != from && !inside;
}

// Makes room for a rename: an existing destination is removed without
// recursion when mayReplace allows it. A failed removal is the rename's
// result; a failed existence check is not.
VzoStatus clearDestination(VzoStore_t store, const std::string& oldpath,
                           const std::string& newpath) {
  if (!existsOn(store, newpath).ok() || !mayReplace(store, oldpath, newpath)) {
    return VzoStatus::OK();
  }
  return removeOn(store, newpath, false);
}

// ---- Streams ------------------------------------------------------------------

// Opens path with flags on the shared store (none when the connection is
// not initialised); on success *result holds a new Stream over it, which
// holds a share of the store.
template <typename Stream, typename StreamPtr>
VzoStatus openStream(const vzo::SharedStorePtr& share, const std::string& path, int32_t flags,
                     const char* prefix, StreamPtr* result) {
  if (!share) return VzoStatus::InitError();
  auto reply = vzo::call(vzo::storeCtx(share->get()), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedStream(vzo_open(ctx, path.c_str(), flags, kNewMode, nullptr));
  });
  if (reply.failed()) return reply.failure(prefix);
  if (!reply.value) return VzoStatus::IOError(prefix, "the library gave no stream for ", path);
  // The stream is handed over only once its owner stands: running out of
  // memory before that leaves it to the reply, which frees it.
  auto stream = std::make_unique<Stream>(path, share, reply.value.get());
  reply.value.release();
  *result = std::move(stream);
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

struct RenameArgs {
  std::string oldpath;
  std::string newpath;
  VzoStatusCallback callback;
  VzoStatus status(const Reply<bool>& reply) const {
    return renameStatus(reply, oldpath, newpath);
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

// A failed listing is delivered empty, and a listing handle that came with
// the failure is left to the library. A successful one is freed before the
// caller's callback runs.
void listDirCallback(VzoHandleCtx_t ctx, VzoListDirResult_t listing, void* userdata) noexcept {
  auto args = vzo::takeRecord<ListDirArgs>(userdata);
  vzo::CtxError error = vzo::takeError(vzo::OwnedCtx(ctx));
  auto result = std::make_shared<VzoListResult>();
  if (!error.failed()) {
    vzo::OwnedListing owned(listing);
    appendListing(listing, result.get());
  }
  vzo::notify(args->callback, error.status("get children failed: "), std::move(result));
}

// A failed summary is delivered as three zeros, and a summary handle that
// came with the failure is left to the library. A successful one is freed.
void getContentSummaryCallback(VzoHandleCtx_t ctx, VzoContentSummary_t summary,
                               void* userdata) noexcept {
  auto args = vzo::takeRecord<GetContentSummaryArgs>(userdata);
  vzo::CtxError error = vzo::takeError(vzo::OwnedCtx(ctx));
  auto result = std::make_shared<VzoContentSummary>();
  if (!error.failed()) {
    vzo::OwnedSummary owned(summary);
    readSummary(summary, result.get());
  }
  vzo::notify(args->callback, error.status("get content summary failed: "), std::move(result));
}

// Starts a metadata call on the shared store; its task holds a share. No
// store (the connection is not initialised) starts nothing: an empty task.
template <typename Args, typename Completion, typename Start>
VzoTaskPtr startOnStore(const vzo::SharedStorePtr& store, Args args, Completion completion,
                        Start&& start) {
  if (!store) return nullptr;
  vzo::OwnedCall call = vzo::startCall(vzo::storeCtx(store->get()),
                                       std::make_unique<Args>(std::move(args)), completion, start);
  return std::make_shared<VorzoOperation>(store, nullptr, std::move(call));
}

}  // namespace

// ---- The connection -----------------------------------------------------------

VzoFileSystem::~VzoFileSystem() = default;

VzoStatus VzoFileSystem::init(const std::string& uri, const std::string& user,
                              const VzoConfigPtr& config) {
  if (_inited) return VzoStatus::InitError("already inited");

  // The options are owned before the shared store is allocated, so that
  // running out of memory there frees them.
  vzo::OwnedOptions owned(vzo::made(vzo_createOptions()));
  auto handles = std::make_shared<vzo::SharedStore>(owned.get());
  VzoOptions_t options = owned.release();
  if (config) {
    for (const auto& [key, value] : config->getAll()) {
      vzo_setOption(options, key.c_str(), value.c_str());
    }
  }
  for (const auto& override : kEnvironmentOverrides) {
    if (const char* value = std::getenv(override.variable)) {
      vzo_setOption(options, override.key, value);
    }
  }
  vzo_setOption(options, "logger.appender", "file");

  handles->adopt(vzo_createStore(options, uri.c_str()));
  vzo::CtxError error{-1, "the library created no store"};
  if (VzoStore_t store = handles->get()) {
    auto reply = vzo::call(vzo::storeCtx(store), [&](VzoHandleCtx_t ctx) {
      return vzo_init(ctx, user.c_str());
    });
    error = reply;
    // A store that answered false did not connect, whatever its code says.
    if (!reply.failed() && !reply.value) error = {-1, "the library answered false"};
  }
  if (error.failed()) {
    handles->endWhenReleased();  // nothing else holds it: ended right here
    handles.reset();
    return VzoStatus::InitError("create vzo filesystem failed, uri: ", uri, ", user: ", user,
                                ", error:  ", error.message);
  }
  std::atomic_store(&_store, std::move(handles));
  _inited = true;
  return VzoStatus::OK();
}

VzoStatus VzoFileSystem::destroy() {
  if (!_inited) return VzoStatus::OK();
  _inited = false;
  // Calls that took their share before this go on with it; the store is
  // ended when the last share goes, here or on their thread.
  if (vzo::SharedStorePtr store = std::atomic_exchange(&_store, vzo::SharedStorePtr())) {
    store->endWhenReleased();
  }
  return VzoStatus::OK();
}

vzo::SharedStorePtr VzoFileSystem::share() const { return std::atomic_load(&_store); }

std::pair<VzoStore_t, VzoStatus> VzoFileSystem::GetVzoStore(const std::string& /*uri*/) const {
  vzo::SharedStorePtr store = share();
  if (!store) return {nullptr, VzoStatus::InitError()};
  return {store->get(), VzoStatus::OK()};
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
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  return mkdirStatus(vzo::call(vzo::storeCtx(store->get()), [&](VzoHandleCtx_t ctx) {
                       return vzo_mkdir(ctx, path.c_str(), recursive, kNewMode, nullptr);
                     }),
                     path);
}

VzoStatus VzoFileSystem::remove(const std::string& path, bool recursive) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  return removeOn(store->get(), path, recursive);
}

// Every step runs on the one store taken first, so a connection ended
// meanwhile cannot part them.
VzoStatus VzoFileSystem::rename(const std::string& oldpath, const std::string& newpath) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  VzoStatus cleared = clearDestination(store->get(), oldpath, newpath);
  if (!cleared.ok()) return cleared;
  return renameStatus(vzo::call(vzo::storeCtx(store->get()), [&](VzoHandleCtx_t ctx) {
                        return vzo_rename(ctx, oldpath.c_str(), newpath.c_str(), nullptr);
                      }),
                      oldpath, newpath);
}

VzoStatus VzoFileSystem::exists(const std::string& path) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::IOError(VzoStatus::InitError());
  return existsOn(store->get(), path);
}

VzoStatus VzoFileSystem::getFileInfo(const std::string& path, VzoFileInfo* stat) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  return getFileInfoInternal(store->get(), path, stat);
}

VzoStatus VzoFileSystem::getFileInfoInternal(VzoStore_t store, const std::string& path,
                                             VzoFileInfo* info) {
  return fileInfoOn(store, path, info);
}

VzoStatus VzoFileSystem::listDir(const std::string& dir, bool recursive, VzoListResult* result) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  auto reply = vzo::call(vzo::storeCtx(store->get()), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedListing(vzo_listDir(ctx, dir.c_str(), recursive, nullptr));
  });
  if (reply.failed()) return reply.failure("get children failed: ");
  appendListing(reply.value.get(), result);
  return VzoStatus::OK();
}

VzoStatus VzoFileSystem::getContentSummary(const std::string& dir, bool recursive,
                                           VzoContentSummary* result) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  auto reply = vzo::call(vzo::storeCtx(store->get()), [&](VzoHandleCtx_t ctx) {
    return vzo::OwnedSummary(vzo_getContentSummary(ctx, dir.c_str(), recursive, nullptr));
  });
  if (reply.failed()) return reply.failure("get content summary failed: ");
  readSummary(reply.value.get(), result);
  return VzoStatus::OK();
}

VzoStatus VzoFileSystem::setPermission(const std::string& path, int16_t perm) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  return setPermissionStatus(vzo::call(vzo::storeCtx(store->get()), [&](VzoHandleCtx_t ctx) {
                               return vzo_setPermission(ctx, path.c_str(), perm, nullptr);
                             }),
                             path);
}

VzoStatus VzoFileSystem::setOwner(const std::string& path, const std::string& user,
                                  const std::string& group) {
  const vzo::SharedStorePtr store = share();
  if (!store) return VzoStatus::InitError();
  return setOwnerStatus(vzo::call(vzo::storeCtx(store->get()), [&](VzoHandleCtx_t ctx) {
                          return vzo_setOwner(ctx, path.c_str(), user.c_str(), group.c_str(),
                                              nullptr);
                        }),
                        path);
}

VzoStatus VzoFileSystem::openReader(const std::string& path, VzoReaderPtr* result) {
  return openStream<VorzoReader>(share(), path, VZO_OPEN_READ, "open file reader failed: ",
                                 result);
}

VzoStatus VzoFileSystem::openWriter(const std::string& path, VzoWriterPtr* result) {
  return openStream<VorzoWriter>(share(), path, VZO_OPEN_WRITE, "open file writer failed: ",
                                 result);
}

// ---- Asynchronous metadata operations ----------------------------------------

VzoTaskPtr VzoFileSystem::mkdirAsync(const std::string& path, bool recursive,
                                     VzoStatusCallback callback) {
  return startOnStore(share(), MkdirArgs{path, std::move(callback)}, truthCallback<MkdirArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_mkdirAsync(ctx, path.c_str(), recursive, kNewMode, options);
                      });
}

VzoTaskPtr VzoFileSystem::renameAsync(const std::string& oldpath, const std::string& newpath,
                                      VzoStatusCallback callback) {
  const vzo::SharedStorePtr store = share();
  if (!store) return nullptr;
  // The destination is made room for here, on the caller's thread and on the
  // store the call will run on; a failed removal starts nothing.
  if (!clearDestination(store->get(), oldpath, newpath).ok()) return nullptr;
  return startOnStore(store, RenameArgs{oldpath, newpath, std::move(callback)},
                      truthCallback<RenameArgs>, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_renameAsync(ctx, oldpath.c_str(), newpath.c_str(), options);
                      });
}

VzoTaskPtr VzoFileSystem::removeAsync(const std::string& path, bool recursive,
                                      VzoStatusCallback callback) {
  return startOnStore(share(), RemoveArgs{path, recursive, std::move(callback)},
                      truthCallback<RemoveArgs>, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_removeAsync(ctx, path.c_str(), recursive, options);
                      });
}

VzoTaskPtr VzoFileSystem::existsAsync(const std::string& path, VzoStatusCallback callback) {
  return startOnStore(share(), ExistsArgs{path, std::move(callback)}, truthCallback<ExistsArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_existsAsync(ctx, path.c_str(), options);
                      });
}

VzoTaskPtr VzoFileSystem::getFileInfoAsync(const std::string& path,
                                           VzoFileInfoCallback callback) {
  return startOnStore(share(), GetFileInfoArgs{path, std::move(callback)}, getFileInfoCallback,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_getFileStatusAsync(ctx, path.c_str(), options);
                      });
}

VzoTaskPtr VzoFileSystem::listDirAsync(const std::string& path, bool recursive,
                                       VzoListResultCallback callback) {
  return startOnStore(share(), ListDirArgs{std::move(callback)}, listDirCallback,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_listDirAsync(ctx, path.c_str(), recursive, options);
                      });
}

VzoTaskPtr VzoFileSystem::getContentSummaryAsync(const std::string& path, bool recursive,
                                                 VzoContentSummaryCallback callback) {
  return startOnStore(share(), GetContentSummaryArgs{std::move(callback)},
                      getContentSummaryCallback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_getContentSummaryAsync(ctx, path.c_str(), recursive, options);
                      });
}

VzoTaskPtr VzoFileSystem::setPermissionAsync(const std::string& path, int16_t perm,
                                             VzoStatusCallback callback) {
  return startOnStore(share(), SetPermissionArgs{path, std::move(callback)},
                      truthCallback<SetPermissionArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_setPermissionAsync(ctx, path.c_str(), perm, options);
                      });
}

VzoTaskPtr VzoFileSystem::setOwnerAsync(const std::string& path, const std::string& user,
                                        const std::string& group, VzoStatusCallback callback) {
  return startOnStore(share(), SetOwnerArgs{path, std::move(callback)}, truthCallback<SetOwnerArgs>,
                      [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                        return vzo_setOwnerAsync(ctx, path.c_str(), user.c_str(), group.c_str(),
                                                 options);
                      });
}
