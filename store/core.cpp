// Options, handle contexts and the life of a store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "errors.h"
#include "export.h"
#include "faults.h"
#include "gate.h"
#include "internal.h"
#include "pool.h"

using vzo_store::Call;

namespace {

constexpr char kScheme[] = "file://";
// sizeof counts the terminating null, so the prefix length is 7.
constexpr size_t kSchemeLength = sizeof kScheme - 1;

// Connects the store of ctx for user: checks the URI and opens the root.
bool initStore(vzo_handle_ctx_s& ctx, const char* user) {
  vzo_store_s* store = ctx.store;
  if (!store) {
    ctx.fail(VZO_ERR_INVALID_ARGUMENT, "init: no store");
    return false;
  }
  const std::string& uri = store->uri;
  if (!store->optionError.empty()) {
    vzo_store::fail(ctx, VZO_ERR_INVALID_ARGUMENT, "init", uri, store->optionError);
    return false;
  }
  if (!user) {
    vzo_store::fail(ctx, VZO_ERR_INVALID_ARGUMENT, "init", uri, "no user name");
    return false;
  }
  if (uri.compare(0, kSchemeLength, kScheme) != 0 || uri.size() <= kSchemeLength ||
      uri[kSchemeLength] != '/') {
    vzo_store::fail(ctx, VZO_ERR_INVALID_ARGUMENT, "init", uri,
                    "the uri must be file:// followed by the absolute path of a directory");
    return false;
  }
  // Copied before the store is claimed: nothing below allocates once the
  // root is open.
  std::string root = uri.substr(kSchemeLength);
  std::string name = user;
  // Only one init can claim the store. A second one, whether concurrent or later, fails here, and
  // the claim is released when opening the root fails, so init may be tried again.
  if (store->initStarted.exchange(true)) {
    vzo_store::fail(ctx, VZO_ERR_INVALID_ARGUMENT, "init", uri,
                    "the store has already been initialised");
    return false;
  }
  // O_DIRECTORY makes a non-directory fail with ENOTDIR, which gets its own text below. O_PATH
  // keeps the root open only as a handle to the directory.
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    store->initStarted = false;
    vzo_store::fail(ctx, vzo_store::codeForErrno(error), "init", uri,
                    std::string("store root ") + root + ": " +
                        (error == ENOTDIR ? "not a directory" : vzo_store::systemText(error)));
    return false;
  }
  // The store is committed only after the root is open, and connected is set last.
  store->rootFd = fd;
  store->root = std::move(root);
  store->user = std::move(name);
  store->connected = true;
  return true;
}

}  // namespace

vzo_store_s::vzo_store_s() = default;

vzo_store_s::~vzo_store_s() {
  // This closes the root directory that a successful init opened.
  if (rootFd >= 0) ::close(rootFd);
}

// The creation functions answer null when memory runs out.
VZO_EXPORT VzoOptions_t vzo_createOptions(void) {
  return vzo_store::orNull([] { return new vzo_options_s(); });
}

VZO_EXPORT void vzo_setOption(VzoOptions_t options, const char* key, const char* value) {
  if (!options || !key) return;
  try {
    // A null value is stored as "". Setting a key again replaces its value.
    options->values[key] = value ? value : "";
  } catch (...) {
    options->incomplete = true;  // the set makes no store
  }
}

VZO_EXPORT void vzo_freeOptions(VzoOptions_t options) { delete options; }

VZO_EXPORT void vzo_setBoolCallback(VzoOptions_t options, VzoBoolCallback_t callback) {
  if (options) options->callbacks.onBool = callback;
}

VZO_EXPORT void vzo_setInt64Callback(VzoOptions_t options, VzoInt64Callback_t callback) {
  if (options) options->callbacks.onInt64 = callback;
}

VZO_EXPORT void vzo_setFileStatusCallback(VzoOptions_t options,
                                          VzoFileStatusCallback_t callback) {
  if (options) options->callbacks.onFileStatus = callback;
}

VZO_EXPORT void vzo_setListDirResultCallback(VzoOptions_t options,
                                             VzoListDirResultCallback_t callback) {
  if (options) options->callbacks.onListing = callback;
}

VZO_EXPORT void vzo_setContentSummaryCallback(VzoOptions_t options,
                                              VzoContentSummaryCallback_t callback) {
  if (options) options->callbacks.onSummary = callback;
}

VZO_EXPORT void vzo_setCallbackContext(VzoOptions_t options, void* context) {
  if (options) options->callbacks.context = context;
}

VZO_EXPORT VzoHandleCtx_t vzo_createHandleCtx1(VzoStore_t store) {
  return vzo_createHandleCtx2(store, nullptr);
}

VZO_EXPORT VzoHandleCtx_t vzo_createHandleCtx2(VzoStore_t store, VzoIOContext_t stream) {
  auto* ctx = vzo_store::orNull([] { return new vzo_handle_ctx_s(); });
  if (!ctx) return nullptr;
  ctx->store = store;
  ctx->stream = stream;
  // With a null store, the context has neither a store nor faults.
  if (store) ctx->faults = store->faults.get();
  return ctx;
}

VZO_EXPORT int32_t vzo_getHandleCtxErrorCode(VzoHandleCtx_t ctx) {
  // With no context, the answer is the invalid-argument code.
  return ctx ? ctx->code : VZO_ERR_INVALID_ARGUMENT;
}

VZO_EXPORT const char* vzo_getHandleCtxErrorMsg(VzoHandleCtx_t ctx) {
  // Faults can force a null message even when there is one. A fixed message takes precedence over
  // the stored text.
  if (!ctx || (ctx->faults && ctx->faults->nullErrorMessage())) return nullptr;
  return ctx->fixedMessage ? ctx->fixedMessage : ctx->message.c_str();
}

VZO_EXPORT void vzo_freeHandleCtx(VzoHandleCtx_t ctx) { delete ctx; }

// Null also for options of which one could not be stored.
VZO_EXPORT VzoStore_t vzo_createStore(VzoOptions_t options, const char* uri) {
  // This is checked before anything is allocated. With null options, no faults are parsed; a null
  // uri is stored as "".
  if (options && options->incomplete) return nullptr;
  return vzo_store::orNull([&] {
    auto store = std::make_unique<vzo_store_s>();
    store->uri = uri ? uri : "";
    // A parse problem does not stop creation. It is kept in optionError, and vzo_init refuses the
    // store with that text.
    if (options) store->faults = vzo_store::Faults::parse(options->values, &store->optionError);
    return store.release();
  });
}

VZO_EXPORT bool vzo_init(VzoHandleCtx_t ctx, const char* user) {
  return vzo_store::enter(ctx, Call::init, false,
                          [&](vzo_handle_ctx_s& c) { return initStore(c, user); });
}

VZO_EXPORT void vzo_destroyStore(VzoStore_t store) {
  if (!store) return;
  // The store is drained and marked not connected, but stays allocated. vzo_freeStore drains it
  // again, with true, and only then deletes it.
  vzo_store::Pool::drainStore(store, false);
  store->connected = false;
}

VZO_EXPORT void vzo_freeStore(VzoStore_t store) {
  if (!store) return;
  vzo_store::Pool::drainStore(store, true);
  delete store;
}
