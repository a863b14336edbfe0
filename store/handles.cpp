// The live handle counts and their testing entry point.
#include "handles.h"

#include <cstring>

#include "export.h"
#include "vzo/vzo_testing.h"

namespace vzo_store {

namespace {

constexpr size_t kKinds = static_cast<size_t>(HandleKind::count);

// Indexed by HandleKind.
constexpr const char* kNames[kKinds] = {
#define VZO_HANDLE_KIND_NAME(kind) #kind,
    VZO_HANDLE_KINDS(VZO_HANDLE_KIND_NAME)
#undef VZO_HANDLE_KIND_NAME
};

// Static storage starts at zero, so every count is 0 before the first handle is made.
std::atomic<int64_t> counts[kKinds];

}  // namespace

std::atomic<int64_t>& liveHandles(HandleKind kind) {
  return counts[static_cast<size_t>(kind)];
}

}  // namespace vzo_store

// A null or unrecognised kind answers -1. The relaxed load is a snapshot and may lag behind
// handles being made or freed on other threads.
VZO_EXPORT int64_t vzo_getLiveHandleCount(const char* kind) {
  if (!kind) return -1;
  for (size_t i = 0; i < vzo_store::kKinds; ++i) {
    if (std::strcmp(kind, vzo_store::kNames[i]) == 0) {
      return vzo_store::counts[i].load(std::memory_order_relaxed);
    }
  }
  return -1;
}
