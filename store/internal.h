// Internal types of the stand-in storage library.
#ifndef VZO_STORE_INTERNAL_H
#define VZO_STORE_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "vzo/vzo_api.h"

#define VZO_EXPORT extern "C" __attribute__((visibility("default")))

struct vzo_options_s {
  std::map<std::string, std::string> values;
  VzoBoolCallback_t boolCallback = nullptr;
  VzoInt64Callback_t int64Callback = nullptr;
  VzoFileStatusCallback_t fileStatusCallback = nullptr;
  VzoListDirResultCallback_t listDirResultCallback = nullptr;
  VzoContentSummaryCallback_t contentSummaryCallback = nullptr;
  void* callbackContext = nullptr;
};

struct vzo_store_s {
  std::string uri;
  std::map<std::string, std::string> options;  // copied at creation
  std::string root;                            // absolute path, set by vzo_init
  std::string user;
  std::atomic<bool> connected{false};
};

struct vzo_io_context_s;

struct vzo_handle_ctx_s {
  vzo_store_s* store = nullptr;
  vzo_io_context_s* stream = nullptr;
  int32_t code = VZO_OK;
  std::string message;

  void fail(int32_t failureCode, std::string text) {
    code = failureCode;
    message = std::move(text);
  }
};

#endif  // VZO_STORE_INTERNAL_H
