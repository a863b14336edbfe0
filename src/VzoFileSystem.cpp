// The connection: initialising and ending it, the store lookup and the
// conversion of library file statuses.
#include "VzoFileSystem.h"

#include <cstdlib>

#include "VzoHandles.h"

namespace {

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

}  // namespace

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
    vzo::OwnedCtx ctx(vzo_createHandleCtx1(_store));
    vzo_init(ctx.get(), user.c_str());
    error = vzo::readError(ctx.get());
  }
  if (error.code != 0) {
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
    vzo::OwnedCtx ctx(vzo_createHandleCtx1(_store));
    vzo_destroyStore(_store);
    vzo::readError(ctx.get());  // nothing to do about a failure here
    ctx.reset();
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
