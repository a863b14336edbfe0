// Asynchronous calls through the C interface: every call completes once,
// like its synchronous twin; perform, wait and cancel; freeing call handles,
// streams and stores while calls are pending.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace vzo_test {
namespace {

// What one call's completion function received.
struct Slot {
  // Atomic because the completion may run on a pool thread while the test thread reads it; every
  // test expects exactly 1 here once the call has been waited for.
  std::atomic<int> calls{0};
  // Starts at -1 so that a slot no completion reached does not compare equal to the success code
  // 0.
  int32_t code = -1;
  std::string message;
  bool boolean = false;
  int64_t count = 0;
  bool gotHandle = false;
  std::string path;                 // of a file status
  std::vector<std::string> paths;   // of a listing
  int64_t summary[3] = {0, 0, 0};   // size, files, directories
  std::thread::id thread;
  // Runs after the result is stored but before calls and returned are set, so a slow or reentrant
  // hook shows whether vzo_wait waits for the whole completion function.
  std::function<void()> during;     // run inside the completion function
  // Set last in record; the wait test reads it right after vzo_wait returns.
  std::atomic<bool> returned{false};
  // The code left on the context that started the call, which tells errors reported at the start
  // from those reported only through the completion.
  int32_t startCode = -1;
};

// Shared body of every completion function: userdata is the Slot given as callback context in
// start, and fill stores the kind-specific result before during runs. The counters are updated
// last, so a thread that sees calls == 1 sees every other field already written.
void record(VzoHandleCtx_t ctx, void* userdata, const std::function<void(Slot&)>& fill) {
  Slot& slot = *static_cast<Slot*>(userdata);
  slot.code = vzo_getHandleCtxErrorCode(ctx);
  const char* message = vzo_getHandleCtxErrorMsg(ctx);
  // A null message is kept as an empty string so the tests can compare messages without a null
  // check.
  slot.message = message ? message : "";
  // The completion function owns the context it is handed; it is freed here once code and message
  // have been copied out.
  vzo_freeHandleCtx(ctx);
  slot.thread = std::this_thread::get_id();
  fill(slot);
  if (slot.during) slot.during();
  slot.calls += 1;
  slot.returned = true;
}

void onBool(VzoHandleCtx_t ctx, bool result, void* userdata) {
  record(ctx, userdata, [result](Slot& s) { s.boolean = result; });
}

void onInt64(VzoHandleCtx_t ctx, int64_t result, void* userdata) {
  record(ctx, userdata, [result](Slot& s) { s.count = result; });
}

// The status is freed only after record, whose fill reads its path.
void onStatus(VzoHandleCtx_t ctx, VzoFileStatus_t status, void* userdata) {
  record(ctx, userdata, [status](Slot& s) {
    s.gotHandle = status != nullptr;
    if (status) s.path = vzo_getFileStatusPath(status);
  });
  vzo_freeFileStatus(status);
}

void onListing(VzoHandleCtx_t ctx, VzoListDirResult_t listing, void* userdata) {
  record(ctx, userdata, [listing](Slot& s) {
    s.gotHandle = listing != nullptr;
    for (int64_t i = 0; i < vzo_getListDirResultSize(listing); ++i) {
      // Paths are kept in the listing's own order, which the tests compare as a whole.
      s.paths.push_back(vzo_getFileStatusPath(vzo_getListDirFileStatus(listing, i)));
    }
  });
  vzo_freeListDirResult(listing);
}

void onSummary(VzoHandleCtx_t ctx, VzoContentSummary_t summary, void* userdata) {
  record(ctx, userdata, [summary](Slot& s) {
    s.gotHandle = summary != nullptr;
    s.summary[0] = vzo_getContentSummaryFileSize(summary);
    s.summary[1] = vzo_getContentSummaryFileCount(summary);
    s.summary[2] = vzo_getContentSummaryDirectoryCount(summary);
  });
  vzo_freeContentSummary(summary);
}

// Short names for the many lambdas that start calls.
using C = VzoHandleCtx_t;
using O = VzoOptions_t;
using Starter = std::function<VzoOperationCall_t(C, O)>;

// Starts a call reporting to slot; the start context's code goes to
// slot.startCode.
VzoOperationCall_t start(VzoStore_t store, VzoIOContext_t stream, Slot& slot,
                         const Starter& starter) {
  // One options object carries a completion of every kind, so any starter finds the one its call
  // needs; the callback context points at slot, which must therefore outlive the call.
  VzoOptions_t options = vzo_createOptions();
  vzo_setBoolCallback(options, onBool);
  vzo_setInt64Callback(options, onInt64);
  vzo_setFileStatusCallback(options, onStatus);
  vzo_setListDirResultCallback(options, onListing);
  vzo_setContentSummaryCallback(options, onSummary);
  vzo_setCallbackContext(options, &slot);
  // The stream is null for calls on paths and set for calls on an open stream.
  Ctx ctx(store, stream);
  VzoOperationCall_t call = starter(ctx, options);
  // Read after the starter returns, so it holds whatever the start itself reported.
  slot.startCode = ctx.code();
  // Options are freed as soon as the call has started; the completion still arrives later, as each
  // test checks.
  vzo_freeOptions(options);
  return call;
}

// Waits for a call and frees its handle.
void finish(VzoStore_t store, VzoOperationCall_t call) {
  // A fresh context per wait, so a failure message belongs to this wait alone.
  Ctx ctx(store);
  EXPECT_TRUE(vzo_wait(ctx, call)) << ctx.message();
  // vzo_wait has returned, so the completion has already run when the handle is freed.
  vzo_freeOperationCall(call);
}

class AsyncTest : public StoreTest {
 protected:
  // Starts, waits for and frees one call; returns what it delivered.
  void runOne(VzoStore_t store, VzoIOContext_t stream, Slot& slot, const Starter& starter) {
    VzoOperationCall_t call = start(store, stream, slot, starter);
    // On a null handle the ASSERT returns from this helper without waiting.
    ASSERT_NE(call, nullptr);
    finish(store, call);
    // Waiting must not return before the completion function has run, and it must run only once.
    EXPECT_EQ(slot.calls, 1);
    EXPECT_TRUE(slot.returned);
  }

  // A store whose existsAsync calls take 150 ms each.
  VzoStore_t slowStore() { return openStore({{"vzo.test.delay.existsAsync", "150"}}); }
};

// Keeps every pool thread busy for a while, so that a call started meanwhile
// waits in the queue. At the end it waits for its own calls and checks that
// each completed once.
class BusyPool {
 public:
  // The eight slots are made up front and the vector is never resized, so the &slot each call
  // holds as its callback context stays valid until the destructor.
  explicit BusyPool(VzoStore_t slow) : _slow(slow), _slots(8) {
    for (Slot& slot : _slots) {
      _calls.push_back(start(slow, nullptr, slot, [](VzoHandleCtx_t c, VzoOptions_t o) {
        return vzo_existsAsync(c, "/", o);
      }));
    }
  }
  // Waits for every call before the slots are destroyed, then checks that each completed once with
  // code 0 despite the delay.
  ~BusyPool() {
    for (VzoOperationCall_t call : _calls) finish(_slow, call);
    for (const Slot& slot : _slots) {
      EXPECT_EQ(slot.calls, 1);
      EXPECT_EQ(slot.code, 0);
    }
  }

 private:
  VzoStore_t _slow;
  std::vector<Slot> _slots;
  std::vector<VzoOperationCall_t> _calls;
};

VzoOperationCall_t startMkdir(VzoStore_t store, Slot& slot, const char* path) {
  return start(store, nullptr, slot, [path](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_mkdirAsync(c, path, false, 0777, o);
  });
}

// Cases run in order on one store and build on each other: mkdir makes n/m, remove then removes n
// recursively, rename turns old into new, and mkdir of x/y fails as x is missing and parents were
// not asked for.
TEST_F(AsyncTest, MetadataCallsCompleteOnceLikeTheirSynchronousTwins) {
  VzoStore_t store = openStore();
  writeLocal("d/f", "12345");
  writeLocal("old", "x");
  struct Case {
    const char* name;
    Starter starter;
    int32_t code;
    bool boolean;
  } cases[] = {
      {"mkdir", [](C c, O o) { return vzo_mkdirAsync(c, "n/m", true, 0755, o); }, 0, true},
      {"mkdir fails", [](C c, O o) { return vzo_mkdirAsync(c, "x/y", false, 0755, o); }, 3001,
       false},
      {"rename", [](C c, O o) { return vzo_renameAsync(c, "old", "new", o); }, 0, true},
      {"remove", [](C c, O o) { return vzo_removeAsync(c, "n", true, o); }, 0, true},
      {"remove fails", [](C c, O o) { return vzo_removeAsync(c, "d", false, o); }, 3006, false},
      {"exists", [](C c, O o) { return vzo_existsAsync(c, "d/f", o); }, 0, true},
      {"exists absent", [](C c, O o) { return vzo_existsAsync(c, "zz", o); }, 0, false},
      {"setPermission", [](C c, O o) { return vzo_setPermissionAsync(c, "d/f", 0600, o); }, 0,
       true},
      {"setOwner", [](C c, O o) { return vzo_setOwnerAsync(c, "d/f", "", "", o); }, 0, true},
  };
  // A fresh Slot per case, so no result carries over from one case into the next.
  for (const Case& c : cases) {
    Slot slot;
    runOne(store, nullptr, slot, c.starter);
    EXPECT_EQ(slot.startCode, 0) << c.name;
    EXPECT_EQ(slot.code, c.code) << c.name << ": " << slot.message;
    EXPECT_EQ(slot.boolean, c.boolean) << c.name;
  }
  EXPECT_TRUE(localExists("new"));
  EXPECT_FALSE(localExists("n"));
  // statusOf reads the permission back synchronously, showing that setPermissionAsync changed the
  // file and did not just answer true.
  EXPECT_EQ(statusOf(store, "d/f").perm, 0600);

  Slot status, missing, listing, badListing, summary, badSummary;
  runOne(store, nullptr, status, [](VzoHandleCtx_t c, VzoOptions_t o) {
    // The doubled slash is normalised: the status reports /d/f.
    return vzo_getFileStatusAsync(c, "d//f", o);
  });
  EXPECT_EQ(status.path, "/d/f");
  runOne(store, nullptr, missing, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_getFileStatusAsync(c, "nope", o);
  });
  EXPECT_EQ(missing.code, 3001);
  EXPECT_FALSE(missing.gotHandle);
  runOne(store, nullptr, listing, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_listDirAsync(c, "/", true, o);
  });
  // A recursive listing of the root after the cases above: old became new and n was removed,
  // leaving /d, its file and /new.
  EXPECT_EQ(listing.paths, (std::vector<std::string>{"/d", "/d/f", "/new"}));
  runOne(store, nullptr, badListing, [](VzoHandleCtx_t c, VzoOptions_t o) {
    // new is a file, so listing it as a directory fails.
    return vzo_listDirAsync(c, "new", false, o);
  });
  EXPECT_EQ(badListing.code, 3006);
  EXPECT_FALSE(badListing.gotHandle) << "a failed listing delivers null";
  runOne(store, nullptr, summary, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_getContentSummaryAsync(c, "/", true, o);
  });
  // 6 bytes are the five of d/f plus the one of new; two files; one directory, /d being the only
  // directory below the root.
  EXPECT_EQ(std::vector<int64_t>(summary.summary, summary.summary + 3),
            (std::vector<int64_t>{6, 2, 1}));
  runOne(store, nullptr, badSummary, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_getContentSummaryAsync(c, "nope", true, o);
  });
  EXPECT_EQ(badSummary.code, 3001);
  EXPECT_FALSE(badSummary.gotHandle);
}

TEST_F(AsyncTest, StreamCallsCompleteOnceLikeTheirSynchronousTwins) {
  VzoStore_t store = openStore();
  // Sixteen known bytes, so every offset below maps to a known character: offset 10 is 'a'.
  const std::string data = "0123456789abcdef";
  Ctx openOut(store);
  VzoIOContext_t out = vzo_open(openOut, "f", VZO_OPEN_WRITE, 0777, nullptr);
  ASSERT_NE(out, nullptr);
  Slot write, flush, tellOut, closeOut;
  runOne(store, out, write, [&](C c, O o) {
    return vzo_writeAsync(c, data.data(), data.size(), o);
  });
  // The count is the number of bytes written, all 16.
  EXPECT_EQ(write.count, 16);
  runOne(store, out, flush, [](C c, O o) { return vzo_flushAsync(c, o); });
  EXPECT_TRUE(flush.boolean);
  runOne(store, out, tellOut, [](C c, O o) { return vzo_tellAsync(c, o); });
  // The position after writing is the end of the 16 bytes written.
  EXPECT_EQ(tellOut.count, 16);
  runOne(store, out, closeOut, [](C c, O o) { return vzo_closeAsync(c, o); });
  EXPECT_TRUE(closeOut.boolean);
  // The stream is freed after its close, and the file on disk must then hold exactly the 16 bytes.
  vzo_freeIOContext(out);
  EXPECT_EQ(readLocal("f"), data);

  Ctx openIn(store);
  VzoIOContext_t in = vzo_open(openIn, "f", VZO_OPEN_READ, 0, nullptr);
  ASSERT_NE(in, nullptr);
  // a is larger than what remains after the seek, b takes 8 bytes, c and d take 4 each, one per
  // preadv range.
  char a[32] = {}, b[8] = {}, c[4] = {}, d[4] = {};
  Slot seek, read, end, pread, preadv, length, tell, wrongWay;
  runOne(store, in, seek, [](C x, O o) { return vzo_seekAsync(x, 10, o); });
  EXPECT_EQ(seek.count, 10);
  // From position 10 only 6 bytes remain, so the read answers 6, not the 32 asked.
  runOne(store, in, read, [&](C x, O o) { return vzo_readAsync(x, a, 32, o); });
  EXPECT_EQ(read.count, 6);
  EXPECT_EQ(std::string(a, 6), "abcdef");
  // At the end of the file a read answers -1 with code 0: the end is reported through the count,
  // not as an error.
  runOne(store, in, end, [&](C x, O o) { return vzo_readAsync(x, a, 32, o); });
  EXPECT_EQ(end.count, -1);
  EXPECT_EQ(end.code, 0);
  runOne(store, in, pread, [&](C x, O o) {
    // Reads 8 bytes at offset 4, "456789ab".
    return vzo_preadAsync(x, b, 8, 4, o);
  });
  EXPECT_EQ(std::string(b, 8), "456789ab");
  // The three lists run in parallel: entry i of buffers, lengths and offsets describes one range,
  // here 4 bytes at 0 into c and 4 bytes at 12 into d.
  VzoFileBuffers_t buffers = vzo_createFileBuffers();
  VzoLongs_t lengths = vzo_createLongs();
  VzoLongs_t offsets = vzo_createLongs();
  vzo_appendFileBuffer(buffers, c);
  vzo_appendFileBuffer(buffers, d);
  for (int64_t v : {4, 4}) vzo_appendLong(lengths, v);
  for (int64_t v : {0, 12}) vzo_appendLong(offsets, v);
  runOne(store, in, preadv, [&](C x, O o) {
    return vzo_preadvAsync(x, buffers, lengths, offsets, o);
  });
  EXPECT_EQ(preadv.count, 8);
  EXPECT_EQ(std::string(c, 4) + std::string(d, 4), "0123cdef");
  // Freed only after runOne has waited for the call that used them.
  vzo_freeFileBuffers(buffers);
  vzo_freeLongs(lengths);
  vzo_freeLongs(offsets);
  runOne(store, in, length, [](C x, O o) {
    return vzo_getFileLengthAsync(x, o);
  });
  EXPECT_EQ(length.count, 16);
  // Still 16 after pread and preadv: positional reads leave the position where the last sequential
  // read ended.
  runOne(store, in, tell, [](C x, O o) { return vzo_tellAsync(x, o); });
  EXPECT_EQ(tell.count, 16);
  // Writing on a stream that was opened for reading.
  runOne(store, in, wrongWay, [](C x, O o) {
    return vzo_writeAsync(x, "x", 1, o);
  });
  EXPECT_EQ(wrongWay.code, 3004);
  EXPECT_EQ(wrongWay.count, -2) << "a failed count is neither a size nor the end of the file";
  vzo_freeIOContext(in);
}

TEST_F(AsyncTest, CallsThatCannotStartStillCompleteOnceAndReportAtTheStart) {
  // The entries make mkdirAsync fail with code 3003 and message "not today", and make existsAsync
  // answer false.
  VzoStore_t store = openStore({{"vzo.test.fail.mkdirAsync", "3003:not today"},
                                {"vzo.test.false.existsAsync", "1"}});
  struct Case {
    const char* name;
    Starter starter;
    int32_t code;
    bool reportedAtStart;
  } cases[] = {
      {"null path", [](C c, O o) { return vzo_removeAsync(c, nullptr, false, o); }, 3004, true},
      {"above the root", [](C c, O o) { return vzo_renameAsync(c, "a", "../b", o); }, 3004, true},
      {"null context", [](C, O o) { return vzo_listDirAsync(nullptr, "/", false, o); }, 3004,
       false},
      {"no stream", [](C c, O o) { return vzo_tellAsync(c, o); }, 3004, true},
      {"injected", [](C c, O o) { return vzo_mkdirAsync(c, "a", false, 0777, o); }, 3003, true},
      {"injected false", [](C c, O o) { return vzo_existsAsync(c, "/", o); }, 0, true},
  };
  // Every case still completes exactly once through runOne; reportedAtStart says whether the start
  // context also carries the code.
  for (const Case& c : cases) {
    Slot slot;
    runOne(store, nullptr, slot, c.starter);
    EXPECT_EQ(slot.code, c.code) << c.name << ": " << slot.message;
    EXPECT_FALSE(slot.boolean) << c.name;
    // The null-context case has no start context to report to, so its start code stays 0 while the
    // completion still gets the failure.
    EXPECT_EQ(slot.startCode, c.reportedAtStart ? c.code : 0) << c.name;
  }
  Slot injected;
  runOne(store, nullptr, injected, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_mkdirAsync(c, "a", false, 0777, o);
  });
  // The injected message reaches the completion unchanged, and the directory is never made.
  EXPECT_EQ(injected.message, "not today");
  EXPECT_FALSE(localExists("a"));

  // Without a completion function of the right kind nothing can report.
  VzoOptions_t options = vzo_createOptions();
  // Only an int64 completion is set, but mkdirAsync completes with a truth value, so the start
  // itself fails: no call handle, and the code on ctx.
  vzo_setInt64Callback(options, onInt64);
  Ctx ctx(store);
  EXPECT_EQ(vzo_mkdirAsync(ctx, "a", false, 0777, options), nullptr);
  EXPECT_EQ(ctx.code(), 3004);
  vzo_freeOptions(options);
  Ctx noCall(store);
  // Waiting on a null call handle fails on its context instead of blocking.
  EXPECT_FALSE(vzo_wait(noCall, nullptr));
  EXPECT_EQ(noCall.code(), 3004);
}

// The busy pool's slow calls occupy the pool threads, so the mkdir is still queued when it is
// cancelled.
TEST_F(AsyncTest, CancelStopsAQueuedCallWhichCompletesWith3007) {
  VzoStore_t store = openStore();
  // Held by unique_ptr so the busy calls can be finished midway with reset, before the second part
  // of the test.
  auto busy = std::make_unique<BusyPool>(slowStore());
  Slot target;
  VzoOperationCall_t call = startMkdir(store, target, "never");
  Ctx cancel(store);
  EXPECT_TRUE(vzo_cancel(cancel, call));
  EXPECT_EQ(cancel.code(), 0);
  Ctx perform(store);
  // Performing a cancelled call still answers true, but the mkdir does not run, as the absent
  // directory below shows.
  EXPECT_TRUE(vzo_perform(perform, call));
  finish(store, call);
  EXPECT_EQ(target.calls, 1);
  EXPECT_EQ(target.code, 3007);
  EXPECT_FALSE(target.boolean);
  EXPECT_FALSE(localExists("never"));
  // Finishes the busy calls so the next exists call is not queued behind them.
  busy.reset();
  // A call that has completed cannot be cancelled, and that is no error.
  Slot done;
  VzoOperationCall_t completed = start(store, nullptr, done, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_existsAsync(c, "/", o);
  });
  Ctx waitFirst(store);
  // The completion has run by now, so the cancel below finds the call done.
  vzo_wait(waitFirst, completed);
  Ctx late(store);
  // Cancel answers false for a call already done and leaves code 0 on its context.
  EXPECT_FALSE(vzo_cancel(late, completed));
  EXPECT_EQ(late.code(), 0);
  EXPECT_EQ(done.code, 0);
  vzo_freeOperationCall(completed);
}

TEST_F(AsyncTest, PerformRunsAQueuedCallHereAndNeverTwice) {
  VzoStore_t store = openStore();
  BusyPool busy(slowStore());
  Slot target;
  VzoOperationCall_t call = startMkdir(store, target, "made");
  // Three performs in a row: the first runs the queued call on this thread, the others find it
  // done and still answer true.
  for (int i = 0; i < 3; ++i) {
    Ctx perform(store);
    EXPECT_TRUE(vzo_perform(perform, call));
  }
  EXPECT_EQ(target.calls, 1);
  // Shows that the first perform ran the call here, not on a pool thread.
  EXPECT_EQ(target.thread, std::this_thread::get_id()) << "it was still queued";
  EXPECT_TRUE(target.boolean);
  finish(store, call);
  // Still 1 after finish: the pool never ran the call again once perform had.
  EXPECT_EQ(target.calls, 1);
}

TEST_F(AsyncTest, WaitReturnsAfterTheCompletionFunctionHasReturned) {
  VzoStore_t store = openStore();
  Slot slot;
  // The 50 ms sleep makes an early return from vzo_wait visible as returned still being false.
  slot.during = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  VzoOperationCall_t call = start(store, nullptr, slot, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_existsAsync(c, "/", o);
  });
  Ctx wait(store);
  EXPECT_TRUE(vzo_wait(wait, call));
  EXPECT_TRUE(slot.returned);
  Ctx again(store);
  EXPECT_TRUE(vzo_wait(again, call)) << "waiting for a completed call returns at once";
  vzo_freeOperationCall(call);
  EXPECT_EQ(slot.calls, 1);

  // A completion function that waits for its own call is refused, not stuck.
  Slot self;
  VzoOperationCall_t selfCall = nullptr;
  // The completion may start on a pool thread before start returns the handle; spinning on ready
  // makes sure selfCall is assigned before the completion waits on it.
  std::atomic<bool> ready{false};
  int32_t selfCode = -1;
  self.during = [&] {
    while (!ready) std::this_thread::yield();
    Ctx inner(store);
    // A completion waiting for its own call could never see it finish, so vzo_wait fails on its
    // context instead.
    EXPECT_FALSE(vzo_wait(inner, selfCall));
    selfCode = inner.code();
  };
  selfCall = start(store, nullptr, self, [](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_existsAsync(c, "/", o);
  });
  ready = true;
  finish(store, selfCall);
  // selfCode is read only after finish, by which time the completion has written it.
  EXPECT_EQ(selfCode, 3004);
}

TEST_F(AsyncTest, ManyCallsInFlightEachCompleteOnceAndDestroyWaitsForThem) {
  // Each pread is held 5 ms, so many calls are still queued or running when their handles are
  // freed and the stream is freed.
  VzoStore_t store = openStore({{"vzo.test.delay.preadAsync", "5"}});
  std::string data(4096, '\0');
  // Byte i is i*31 cut to a char, so neighbouring 16-byte ranges differ and a read at the wrong
  // offset fails the memcmp.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  put(store, "f", data);
  Ctx open(store);
  VzoIOContext_t in = vzo_open(open, "f", VZO_OPEN_READ, 0, nullptr);
  ASSERT_NE(in, nullptr);
  constexpr int kCalls = 200;
  std::vector<Slot> slots(kCalls);
  std::vector<std::vector<char>> buffers(kCalls, std::vector<char>(64));
  for (int i = 0; i < kCalls; ++i) {
    // Call i reads 64 bytes at offset i*16: call 3 reads bytes 48 to 111, the last call bytes 3184
    // to 3247, all inside the 4096-byte file, so each must deliver all 64.
    VzoOperationCall_t call = start(store, in, slots[i], [&, i](VzoHandleCtx_t c, VzoOptions_t o) {
      return vzo_preadAsync(c, buffers[i].data(), 64, i * 16, o);
    });
    ASSERT_NE(call, nullptr);
    vzo_freeOperationCall(call);  // freed before its completion function ran
  }
  vzo_freeIOContext(in);  // waits for the calls on the stream
  int wrong = 0;
  // Mismatches are counted, so a failure yields one assertion instead of up to 200.
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(slots[i].calls, 1);
    if (slots[i].count != 64 || std::memcmp(buffers[i].data(), data.data() + i * 16, 64) != 0) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);

  // Sized once, so the slot addresses the calls hold never move.
  std::vector<Slot> metadata(100);
  for (Slot& slot : metadata) {
    vzo_freeOperationCall(start(store, nullptr, slot, [](VzoHandleCtx_t c, VzoOptions_t o) {
      return vzo_getFileStatusAsync(c, "f", o);
    }));
  }
  // Every status call's completion has run by the time destroyStore returns, so the slots can be
  // read at once.
  vzo_destroyStore(store);  // waits for the store's calls
  for (const Slot& slot : metadata) {
    EXPECT_EQ(slot.calls, 1);
    EXPECT_EQ(slot.path, "/f");
  }
}

TEST_F(AsyncTest, ACompletionFunctionMayFreeItsOwnStreamAndStore) {
  // The store is made directly rather than through openStore because the completion function below
  // destroys and frees it.
  VzoOptions_t options = vzo_createOptions();
  VzoStore_t store = vzo_createStore(options, ("file://" + root()).c_str());
  vzo_freeOptions(options);
  Ctx init(store);
  ASSERT_TRUE(vzo_init(init, "tester"));
  writeLocal("f", "abc");
  Ctx open(store);
  VzoIOContext_t in = vzo_open(open, "f", VZO_OPEN_READ, 0, nullptr);
  ASSERT_NE(in, nullptr);
  Slot slot;
  // Three bytes, all of "abc".
  char buffer[3];
  // Runs inside the completion after fill has already stored the count, so freeing the stream and
  // the store here leaves the slot's result in place.
  slot.during = [&] {
    vzo_freeIOContext(in);
    vzo_destroyStore(store);
    vzo_freeStore(store);
  };
  VzoOperationCall_t call = start(store, in, slot, [&](VzoHandleCtx_t c, VzoOptions_t o) {
    return vzo_readAsync(c, buffer, 3, o);
  });
  // A context without a store, since the completion may free the store while this thread waits.
  Ctx wait(nullptr);
  EXPECT_TRUE(vzo_wait(wait, call));
  // The call handle outlives the stream and store it was made on and is freed last.
  vzo_freeOperationCall(call);
  EXPECT_EQ(slot.calls, 1);
  EXPECT_EQ(slot.count, 3);
}

}  // namespace
}  // namespace vzo_test
