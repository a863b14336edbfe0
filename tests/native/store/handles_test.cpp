// The library's live handle counts (vzo_getLiveHandleCount): every kind is
// counted from the call that hands it out to the call that frees it, and
// nothing else moves.
#include <functional>
#include <string>

#include "store_fixture.h"

namespace vzo_test {
namespace {

using Counts = std::map<std::string, int64_t>;

// Takes counts by value, so the caller's map is untouched. A kind missing from the map starts at 0
// before by is added.
Counts plus(Counts counts, const std::string& kind, int64_t by = 1) {
  counts[kind] += by;
  return counts;
}

// A completion function that keeps what it is handed: its context and its
// result are the caller's until it frees them.
struct Kept {
  // The context the completion was handed. Once the call completes, the test frees it.
  VzoHandleCtx_t ctx = nullptr;
  // The delivered handle, or null when none was delivered. It stays the test's to free with the
  // function for its kind.
  void* result = nullptr;
};

// userdata must point to a Kept, set with vzo_setCallbackContext. The context and status are
// stored there, not freed.
void keepStatus(VzoHandleCtx_t ctx, VzoFileStatus_t status, void* userdata) {
  *static_cast<Kept*>(userdata) = {ctx, status};
}

void keepListing(VzoHandleCtx_t ctx, VzoListDirResult_t listing, void* userdata) {
  *static_cast<Kept*>(userdata) = {ctx, listing};
}

// Frees its context at once, so once the call completes only the operationCall handle stays live.
void freeContext(VzoHandleCtx_t ctx, bool, void*) { vzo_freeHandleCtx(ctx); }

class HandleCountTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Each test gets its own store holding /d with the two files a and b.
    _store = openStore();
    put(_store, "/d/a", "alpha");
    put(_store, "/d/b", "beta");
  }

  // Starts a call with one completion function and waits for it; returns
  // the call's handle, still live.
  VzoOperationCall_t startAndWait(
      const std::function<void(VzoOptions_t)>& setCallback,
      const std::function<VzoOperationCall_t(VzoHandleCtx_t, VzoOptions_t)>& starter) {
    // The options carry only the completion settings and are freed right after the start, before
    // the wait.
    VzoOptions_t options = vzo_createOptions();
    setCallback(options);
    VzoOperationCall_t call;
    {
      Ctx ctx(_store);
      // The starting Ctx is scoped to the start alone; waiting uses a Ctx of its own.
      call = starter(ctx, options);
    }
    vzo_freeOptions(options);
    EXPECT_NE(call, nullptr);
    Ctx wait(_store);
    EXPECT_TRUE(vzo_wait(wait, call)) << wait.message();
    return call;
  }

  VzoStore_t _store = nullptr;
};

// For each row, make one handle and expect exactly that kind to rise by one. Map equality checks
// every other kind too. Freeing it must then restore the earlier counts.
TEST_F(HandleCountTest, EachKindIsLiveFromItsMakingToItsFreeing) {
  // Each row makes one handle of its kind and returns what frees it.
  struct Row {
    std::string kind;
    std::function<std::function<void()>()> make;
  };
  const Row rows[] = {
      {"options",
       [] {
         VzoOptions_t options = vzo_createOptions();
         return [options] { vzo_freeOptions(options); };
       }},
      {"store",
       [this] {
         // A store made with null options and never initialised still counts as a store.
         VzoStore_t other = vzo_createStore(nullptr, ("file://" + root()).c_str());
         return [other] { vzo_freeStore(other); };
       }},
      {"handleCtx",
       [this] {
         VzoHandleCtx_t ctx = vzo_createHandleCtx1(_store);
         return [ctx] { vzo_freeHandleCtx(ctx); };
       }},
      {"ioContext",
       [this] {
         Ctx ctx(_store);
         // The Ctx made here is gone by the time the counts are compared, since the row expects
         // only ioContext to change.
         VzoIOContext_t stream = vzo_open(ctx, "/d/a", VZO_OPEN_READ, 0, nullptr);
         EXPECT_NE(stream, nullptr) << ctx.message();
         return [stream] { vzo_freeIOContext(stream); };
       }},
      {"fileStatus",
       [this] {
         Ctx ctx(_store);
         VzoFileStatus_t status = vzo_getFileStatus(ctx, "/d/a", nullptr);
         EXPECT_NE(status, nullptr) << ctx.message();
         return [status] { vzo_freeFileStatus(status); };
       }},
      // A listing of two entries is one handle; its entries are not counted.
      {"listDirResult",
       [this] {
         Ctx ctx(_store);
         VzoListDirResult_t listing = vzo_listDir(ctx, "/d", false, nullptr);
         EXPECT_EQ(vzo_getListDirResultSize(listing), 2);
         return [listing] { vzo_freeListDirResult(listing); };
       }},
      {"contentSummary",
       [this] {
         Ctx ctx(_store);
         VzoContentSummary_t summary = vzo_getContentSummary(ctx, "/d", true, nullptr);
         EXPECT_NE(summary, nullptr) << ctx.message();
         return [summary] { vzo_freeContentSummary(summary); };
       }},
      {"longs",
       [] {
         VzoLongs_t longs = vzo_createLongs();
         vzo_appendLong(longs, 7);
         return [longs] { vzo_freeLongs(longs); };
       }},
      {"fileBuffers",
       [] {
         VzoFileBuffers_t buffers = vzo_createFileBuffers();
         return [buffers] { vzo_freeFileBuffers(buffers); };
       }},
      // The completion function frees its own context, so only the call's
      // handle is left once the call has completed.
      {"operationCall",
       [this] {
         // The bool completion frees its context, so after the wait only the call handle is left
         // for this row.
         VzoOperationCall_t call = startAndWait(
             [](VzoOptions_t o) { vzo_setBoolCallback(o, freeContext); },
             [](VzoHandleCtx_t c, VzoOptions_t o) { return vzo_existsAsync(c, "/d", o); });
         return [call] { vzo_freeOperationCall(call); };
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    Counts before = liveHandleCounts();
    // at() throws if liveHandleCounts lacks the kind, so every row's kind has to be reported.
    ASSERT_GE(before.at(row.kind), 0);
    std::function<void()> release = row.make();
    EXPECT_EQ(liveHandleCounts(), plus(before, row.kind));
    release();
    EXPECT_EQ(liveHandleCounts(), before);
  }
}

// getFileStatus on a file delivers a status that the completion keeps. listDir on that same file
// fails, delivers null and leaves a nonzero code on its context.
TEST_F(HandleCountTest, CompletionFunctionsOwnTheirContextAndOnlyADeliveredResult) {
  Counts before = liveHandleCounts();
  Kept status;
  VzoOperationCall_t statusCall = startAndWait(
      [&status](VzoOptions_t o) {
        vzo_setFileStatusCallback(o, keepStatus);
        vzo_setCallbackContext(o, &status);
      },
      [](VzoHandleCtx_t c, VzoOptions_t o) { return vzo_getFileStatusAsync(c, "/d/a", o); });
  ASSERT_NE(status.result, nullptr);
  // A failed listing delivers no listing: the library has released it.
  Kept listing;
  VzoOperationCall_t listingCall = startAndWait(
      [&listing](VzoOptions_t o) {
        vzo_setListDirResultCallback(o, keepListing);
        vzo_setCallbackContext(o, &listing);
      },
      [](VzoHandleCtx_t c, VzoOptions_t o) { return vzo_listDirAsync(c, "/d/a", false, o); });
  EXPECT_EQ(listing.result, nullptr);
  EXPECT_NE(vzo_getHandleCtxErrorCode(listing.ctx), 0);

  // Expected changes: two contexts kept by the completions, two call handles and one status, with
  // no listing.
  Counts expected = plus(plus(plus(before, "handleCtx", 2), "operationCall", 2), "fileStatus");
  EXPECT_EQ(liveHandleCounts(), expected);
  vzo_freeFileStatus(static_cast<VzoFileStatus_t>(status.result));
  vzo_freeHandleCtx(status.ctx);
  vzo_freeHandleCtx(listing.ctx);
  vzo_freeOperationCall(statusCall);
  vzo_freeOperationCall(listingCall);
  // Freeing each kept handle and both calls brings every count back to where it started.
  EXPECT_EQ(liveHandleCounts(), before);
}

// Five failing calls share one context and return null, which leaves every count unchanged. They
// include listDir on a file and open for write on a directory.
TEST_F(HandleCountTest, FailedCallsHandOutNothing) {
  Counts before = liveHandleCounts();
  {
    Ctx ctx(_store);
    EXPECT_EQ(vzo_getFileStatus(ctx, "/missing", nullptr), nullptr);
    EXPECT_EQ(vzo_listDir(ctx, "/d/a", false, nullptr), nullptr);
    EXPECT_EQ(vzo_getContentSummary(ctx, "/missing", false, nullptr), nullptr);
    EXPECT_EQ(vzo_open(ctx, "/missing", VZO_OPEN_READ, 0, nullptr), nullptr);
    EXPECT_EQ(vzo_open(ctx, "/d", VZO_OPEN_WRITE, 0777, nullptr), nullptr);
  }
  EXPECT_EQ(liveHandleCounts(), before);
}

// Kind names must match exactly. Empty, wrongly capitalised, plural, the C type name, "total", a
// trailing space and null all give -1.
TEST(HandleCountNames, OnlyTheHandleKindsHaveCounts) {
  for (const char* kind : {"", "Store", "stores", "VzoStore_t", "total", "fileStatus "}) {
    EXPECT_EQ(vzo_getLiveHandleCount(kind), -1) << kind;
  }
  EXPECT_EQ(vzo_getLiveHandleCount(nullptr), -1);
  // Every kind that is reported has a count of zero or more.
  for (const auto& [kind, count] : liveHandleCounts()) EXPECT_GE(count, 0) << kind;
}

}  // namespace
}  // namespace vzo_test
