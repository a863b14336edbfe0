// Counts of live handles, by kind, for vzo_getLiveHandleCount. Each handle
// type counts itself in its own allocation functions, so every path that
// makes or frees one is counted without a line of its own; a handle type
// embedded by value (a listing's entries) is not counted.
#ifndef VZO_STORE_HANDLES_H
#define VZO_STORE_HANDLES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "vzo/vzo_testing.h"

namespace vzo_store {

// The kinds that vzo/vzo_testing.h lists, in its order.
enum class HandleKind {
#define VZO_HANDLE_KIND_ENUMERATOR(kind) kind,
  VZO_HANDLE_KINDS(VZO_HANDLE_KIND_ENUMERATOR)
#undef VZO_HANDLE_KIND_ENUMERATOR
  count
};

// The live count of kind.
std::atomic<int64_t>& liveHandles(HandleKind kind);

// A base of each handle type: its objects made with new are counted live
// until deleted.
template <HandleKind kind>
struct CountedHandle {
  static void* operator new(std::size_t size) {
    void* memory = ::operator new(size);
    liveHandles(kind).fetch_add(1, std::memory_order_relaxed);
    return memory;
  }
  static void operator delete(void* memory) noexcept {
    if (!memory) return;
    liveHandles(kind).fetch_sub(1, std::memory_order_relaxed);
    ::operator delete(memory);
  }
};

}  // namespace vzo_store

#endif  // VZO_STORE_HANDLES_H
