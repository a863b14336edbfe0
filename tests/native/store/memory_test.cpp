// Running out of memory inside the store's calls: one allocation at a time
// is made to fail, at every point a call allocates, and each call then fails
// with 3009 and the system's text for ENOMEM (or works), with no handle
// left behind and no exception out of the library. The allocation function
// of this program is replaced for that, which the sanitizers' own forbids:
// under them the test is skipped.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace {

// Allocations on this thread still to succeed before one fails; below zero
// none fails. Only the allocation that finds it at zero fails.
thread_local long allocationsBeforeFailure = -1;
// Every allocation on this thread fails.
thread_local bool noMemoryLeft = false;

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VZO_ALLOCATION_REPLACED 0
#else
#define VZO_ALLOCATION_REPLACED 1

void* operator new(std::size_t size) {
  if (noMemoryLeft) throw std::bad_alloc();
  if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

#endif

namespace vzo_test {
namespace {

using MemoryTest = StoreTest;

// A call on a context of store, true when it worked; what it made is freed.
using Call = std::function<bool(VzoHandleCtx_t ctx)>;

void onStatus(VzoHandleCtx_t ctx, VzoFileStatus_t status, void* userdata) {
  auto* codes = static_cast<std::vector<int32_t>*>(userdata);
  codes->push_back(vzo_getHandleCtxErrorCode(ctx));
  vzo_freeFileStatus(status);
  vzo_freeHandleCtx(ctx);
}

// Whether a call made its handle; the handle is freed.
template <typename Handle>
bool madeAndFreed(Handle handle, void (*free)(Handle)) {
  free(handle);
  return handle != nullptr;
}

// What could leak besides handles: descriptors.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(MemoryTest, CallsThatRunOutOfMemoryFailWithTheSystemsTextAndLeakNothing) {
  if (!VZO_ALLOCATION_REPLACED) GTEST_SKIP() << "the sanitizer owns the allocation function";
  VzoStore_t store = openStore();
  for (int i = 0; i < 20; ++i) writeLocal("d/" + std::string(40, 'a' + i % 26), "content");
  put(store, "/f", "0123456789");
  const std::string longPath = "/d/" + std::string(40, 'a');
  std::vector<int32_t> completions;
  completions.reserve(1);
  VzoOptions_t asyncOptions = vzo_createOptions();
  vzo_setFileStatusCallback(asyncOptions, onStatus);
  vzo_setCallbackContext(asyncOptions, &completions);
  const struct {
    const char* name;
    Call call;
  } cases[] = {
      {"listDir",
       [](VzoHandleCtx_t ctx) {
         return madeAndFreed(vzo_listDir(ctx, "/", true, nullptr), vzo_freeListDirResult);
       }},
      {"getFileStatus",
       [](VzoHandleCtx_t ctx) {
         return madeAndFreed(vzo_getFileStatus(ctx, "/d", nullptr), vzo_freeFileStatus);
       }},
      {"getContentSummary",
       [](VzoHandleCtx_t ctx) {
         return madeAndFreed(vzo_getContentSummary(ctx, "/", true, nullptr),
                             vzo_freeContentSummary);
       }},
      {"open",
       [](VzoHandleCtx_t ctx) {
         return madeAndFreed(vzo_open(ctx, "/f", VZO_OPEN_READ, 0, nullptr), vzo_freeIOContext);
       }},
      {"exists",
       [&](VzoHandleCtx_t ctx) { return vzo_exists(ctx, longPath.c_str(), nullptr); }},
      // The completion runs exactly once also when the start runs out of
      // memory: then at once, here. Only the start is made to fail.
      {"getFileStatusAsync",
       [&](VzoHandleCtx_t ctx) {
         VzoOperationCall_t call = vzo_getFileStatusAsync(ctx, "/f", asyncOptions);
         allocationsBeforeFailure = -1;
         const bool started = vzo_getHandleCtxErrorCode(ctx) == 0;
         Ctx waiting(store);
         if (call) vzo_wait(waiting, call);
         vzo_freeOperationCall(call);
         EXPECT_EQ(completions.size(), 1u);
         EXPECT_EQ(completions.empty() ? -1 : completions.back(), started ? 0 : 3009);
         completions.clear();
         return started;
       }},
  };
  const std::string noMemory = std::strerror(ENOMEM);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long failures = 0;
    for (long allocations = 0; allocations < 100000; ++allocations) {
      Ctx ctx(store);
      const std::map<std::string, int64_t> handles = liveHandleCounts();
      const size_t descriptors = openDescriptors();
      allocationsBeforeFailure = allocations;
      const bool worked = c.call(ctx);
      allocationsBeforeFailure = -1;
      EXPECT_EQ(liveHandleCounts(), handles) << "allocation " << allocations << " failed";
      EXPECT_EQ(openDescriptors(), descriptors) << "allocation " << allocations << " failed";
      if (worked) break;
      failures += 1;
      EXPECT_EQ(ctx.code(), 3009);
      EXPECT_EQ(ctx.message(), std::string(c.name) + ": " + noMemory);
    }
    EXPECT_GT(failures, 0);
  }
  vzo_freeOptions(asyncOptions);
}

// Without memory even for its message, a call still fails, with the
// system's text alone.
TEST_F(MemoryTest, WithNoMemoryLeftACallFailsWithTheSystemsTextAlone) {
  if (!VZO_ALLOCATION_REPLACED) GTEST_SKIP() << "the sanitizer owns the allocation function";
  VzoStore_t store = openStore();
  const std::string longPath = "/" + std::string(40, 'a');  // too long to copy in place
  Ctx ctx(store);
  noMemoryLeft = true;
  const bool found = vzo_exists(ctx, longPath.c_str(), nullptr);
  noMemoryLeft = false;
  EXPECT_FALSE(found);
  EXPECT_EQ(ctx.code(), 3009);
  EXPECT_EQ(ctx.message(), std::strerror(ENOMEM));
}

}  // namespace
}  // namespace vzo_test
