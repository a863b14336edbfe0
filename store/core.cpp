// Options, handle contexts and the life of a store.
#include <sys/stat.h>

#include <cstring>

#include "internal.h"

namespace {

constexpr char kScheme[] = "file://";

}  // namespace

VZO_EXPORT VzoOptions_t vzo_createOptions(void) { return new vzo_options_s(); }

VZO_EXPORT void vzo_setOption(VzoOptions_t options, const char* key, const char* value) {
  if (!options || !key) return;
  options->values[key] = value ? value : "";
}

VZO_EXPORT void vzo_freeOptions(VzoOptions_t options) { delete options; }

VZO_EXPORT VzoHandleCtx_t vzo_createHandleCtx1(VzoStore_t store) {
  auto* ctx = new vzo_handle_ctx_s();
  ctx->store = store;
  return ctx;
}

VZO_EXPORT VzoHandleCtx_t vzo_createHandleCtx2(VzoStore_t store, VzoIOContext_t stream) {
  auto* ctx = new vzo_handle_ctx_s();
  ctx->store = store;
  ctx->stream = stream;
  return ctx;
}

VZO_EXPORT int32_t vzo_getHandleCtxErrorCode(VzoHandleCtx_t ctx) {
  return ctx ? ctx->code : VZO_ERR_INVALID_ARGUMENT;
}

VZO_EXPORT const char* vzo_getHandleCtxErrorMsg(VzoHandleCtx_t ctx) {
  return ctx && ctx->code != VZO_OK ? ctx->message.c_str() : nullptr;
}

VZO_EXPORT void vzo_freeHandleCtx(VzoHandleCtx_t ctx) { delete ctx; }

VZO_EXPORT VzoStore_t vzo_createStore(VzoOptions_t options, const char* uri) {
  auto* store = new vzo_store_s();
  store->uri = uri ? uri : "";
  if (options) store->options = options->values;
  return store;
}

VZO_EXPORT bool vzo_init(VzoHandleCtx_t ctx, const char* user) {
  if (!ctx || !ctx->store) return false;
  vzo_store_s* store = ctx->store;
  const std::string& uri = store->uri;
  if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0 || uri.size() <= sizeof kScheme - 1 ||
      uri[sizeof kScheme - 1] != '/') {
    ctx->fail(VZO_ERR_INVALID_ARGUMENT,
              "init: the uri must be file:// followed by an absolute path: " + uri);
    return false;
  }
  std::string root = uri.substr(sizeof kScheme - 1);
  struct stat info;
  if (::stat(root.c_str(), &info) != 0) {
    ctx->fail(VZO_ERR_NOT_FOUND, "init: store root " + root + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    ctx->fail(VZO_ERR_WRONG_KIND, "init: store root is not a directory: " + root);
    return false;
  }
  store->root = root;
  store->user = user ? user : "";
  store->connected = true;
  return true;
}

VZO_EXPORT void vzo_destroyStore(VzoStore_t store) {
  if (store) store->connected = false;
}

VZO_EXPORT void vzo_freeStore(VzoStore_t store) { delete store; }
