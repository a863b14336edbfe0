// Asynchronous metadata operations and their tasks.
#include <functional>
#include <thread>

#include "client_test.h"
#include "rename_cases.h"

namespace {

using Calls = std::vector<std::string>;
using fake::Answer;

struct AsyncOperation {
  const char* name;
  std::function<VzoTaskPtr(VzoFileSystem&, Outcome&)> start;
  const char* setter;  // how the completion is registered
  const char* call;    // the start as recorded, under ctx2 with opt2
  const char* prefix;  // before the library's message when it fails
};

// Records delivered by the operations that have one; kept so that the
// callbacks have somewhere to put them.
std::shared_ptr<VzoFileInfo> gInfo;
std::shared_ptr<VzoListResult> gListing;
std::shared_ptr<VzoContentSummary> gSummary;

const AsyncOperation kOperations[] = {
    {"mkdirAsync",
     [](VzoFileSystem& fs, Outcome& o) { return fs.mkdirAsync("/d", true, o.onStatus()); },
     "setBoolCallback", "mkdirAsync(ctx2, /d, 1, 511, opt2) -> call1", "mkdir failed: "},
    {"removeAsync",
     [](VzoFileSystem& fs, Outcome& o) { return fs.removeAsync("/d", true, o.onStatus()); },
     "setBoolCallback", "removeAsync(ctx2, /d, 1, opt2) -> call1", "delete failed: "},
    {"existsAsync",
     [](VzoFileSystem& fs, Outcome& o) { return fs.existsAsync("/d", o.onStatus()); },
     "setBoolCallback", "existsAsync(ctx2, /d, opt2) -> call1", "exists failed: "},
    {"setPermissionAsync",
     [](VzoFileSystem& fs, Outcome& o) { return fs.setPermissionAsync("/d", 0640, o.onStatus()); },
     "setBoolCallback", "setPermissionAsync(ctx2, /d, 416, opt2) -> call1",
     "setPermission failed: "},
    {"setOwnerAsync",
     [](VzoFileSystem& fs, Outcome& o) { return fs.setOwnerAsync("/d", "u", "g", o.onStatus()); },
     "setBoolCallback", "setOwnerAsync(ctx2, /d, u, g, opt2) -> call1", "setOwner failed: "},
    {"getFileInfoAsync",
     [](VzoFileSystem& fs, Outcome& o) { return fs.getFileInfoAsync("/d", o.onResult(&gInfo)); },
     "setFileStatusCallback", "getFileStatusAsync(ctx2, /d, opt2) -> call1",
     "get status failed: "},
    {"listDirAsync",
     [](VzoFileSystem& fs, Outcome& o) {
       return fs.listDirAsync("/d", true, o.onResult(&gListing));
     },
     "setListDirResultCallback", "listDirAsync(ctx2, /d, 1, opt2) -> call1",
     "get children failed: "},
    {"getContentSummaryAsync",
     [](VzoFileSystem& fs, Outcome& o) {
       return fs.getContentSummaryAsync("/d", false, o.onResult(&gSummary));
     },
     "setContentSummaryCallback", "getContentSummaryAsync(ctx2, /d, 0, opt2) -> call1",
     "get content summary failed: "},
};

class AsyncMetadataTest : public ConnectedTest {
 protected:
  void TearDown() override {
    gInfo.reset();
    gListing.reset();
    gSummary.reset();
    ConnectedTest::TearDown();
  }
};

// A default-constructed VzoFileSystem has no connection, so every start, rename included, must
// return null without recording any library call. The callback is dropped without being run or
// kept.
TEST_F(AsyncMetadataTest, NothingStartsOnAConnectionThatIsNotInitialised) {
  VzoFileSystem fresh;
  Outcome never;
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.start(fresh, never), nullptr);
  }
  EXPECT_EQ(fresh.renameAsync("/a", "/b", never.onStatus()), nullptr);
  EXPECT_EQ(fake::calls(), Calls{});
  EXPECT_EQ(never.calls, 0);
  EXPECT_FALSE(never.held());
}

// reconnect() runs before each operation so the fake's handles restart at ctx2, opt2 and call1,
// which lets every row share the same asyncStart sequence. A failed completion runs the callback
// once with the library's code and the row's prefix before the library's message. Freeing the task
// afterwards frees only the call handle.
TEST_F(AsyncMetadataTest, EachStartsOneCallAndReportsAFailureLikeItsTwin) {
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    reconnect();
    Outcome outcome;
    VzoTaskPtr task = op.start(*_fs, outcome);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(fake::calls(),
              asyncStart("createHandleCtx1(store1)", "ctx2", "opt2", op.setter, op.call));
    EXPECT_EQ(outcome.calls, 0);
    // While the call is pending, the started call keeps the callback alive. Completion is what
    // lets it go, as the check after fake::complete shows.
    EXPECT_TRUE(outcome.held());

    fake::complete(fake::fails(3009, "boom"));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status.code(), 3009);
    EXPECT_EQ(outcome.status.errMsg(), std::string(op.prefix) + "boom");
    EXPECT_FALSE(outcome.held());  // the record is gone
    fake::clearCalls();
    // The task is freed only after its completion, so freeing it records exactly one
    // freeOperationCall and nothing else.
    task.reset();
    EXPECT_EQ(fake::calls(), Calls{"freeOperationCall(call1)"});
  }
}

// A library answer of 0 from an operation that answers true or false is turned into a failure,
// just as the synchronous twin does. exists reports 3001 with its own text; the others report 3005
// with the path, and delete also reports its recursive flag. An answer of 1 succeeds.
TEST_F(AsyncMetadataTest, TruthValuedOperationsReportAFalseAnswerLikeTheirTwins) {
  const struct {
    std::function<VzoTaskPtr(VzoFileSystem&, Outcome&)> start;
    int32_t code;
    std::string message;
  } cases[] = {
      {kOperations[0].start, 3005, "mkdir failed: /d"},
      {kOperations[1].start, 3005, "delete failed: /d recursive 1"},
      {[](VzoFileSystem& fs, Outcome& o) { return fs.removeAsync("/d", false, o.onStatus()); },
       3005, "delete failed: /d recursive 0"},
      {kOperations[2].start, 3001, "/d doesn't exist."},
      {kOperations[3].start, 3005, "setPermission failed: /d"},
      {kOperations[4].start, 3005, "setOwner failed: /d"},
      {[](VzoFileSystem& fs, Outcome& o) { return fs.renameAsync("/a", "/a", o.onStatus()); },
       3005, "rename failed, from /a to /a"},
  };
  // Each case starts two calls before completing either. The expectations rely on fake::complete
  // answering pending calls in the order they were started: the first call gets 0 and the second
  // gets 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome answeredFalse;
    Outcome answeredTrue;
    VzoTaskPtr first = c.start(*_fs, answeredFalse);
    VzoTaskPtr second = c.start(*_fs, answeredTrue);
    fake::complete(fake::returns(0));
    fake::complete(fake::returns(1));
    EXPECT_EQ(answeredFalse.status.code(), c.code);
    EXPECT_EQ(answeredFalse.status.errMsg(), c.message);
    // Only the second call's ok status is checked here. The first one's code and message are
    // checked on the lines above.
    EXPECT_TRUE(answeredTrue.status.ok());
    EXPECT_EQ(answeredTrue.calls, 1);
  }
}

// An empty callback that were called would throw inside the completion,
// which ends the process.
TEST_F(AsyncMetadataTest, EmptyCallbacksAreNeverCalled) {
  // A silent outcome hands out empty callbacks. Each start has to cope with a callback it must not
  // call.
  Outcome silent;
  silent.silent = true;
  std::vector<VzoTaskPtr> tasks;
  for (const Answer& answer : {fake::fails(3009, "boom"), fake::returns(1)}) {
    // Each round starts the 8 table operations and one rename, then drains every pending call with
    // that round's answer. The answer is a failure in one round and true in the other.
    for (const auto& op : kOperations) tasks.push_back(op.start(*_fs, silent));
    tasks.push_back(_fs->renameAsync("/a", "/a", silent.onStatus()));
    while (fake::pending() > 0) fake::complete(answer);
  }
  // 9 starts per round, over 2 rounds, gives 18 tasks. Whether all are null or all are started,
  // the count is the same. The test passes as long as nothing throws during completion.
  EXPECT_EQ(tasks.size(), 18u);
}

// ---- Records, tasks and threads ----------------------------------------------

TEST_F(AsyncMetadataTest, CallWhoseStartFailedStillCompletesAndFreesItsRecord) {
  // The scripted start fails and hands back call handle 0. There is then no call for the task to
  // free, yet the library still completes the call later.
  fake::script("mkdirAsync", fake::fails(3009, "refused", 0));  // and no call handle
  Outcome outcome;
  VzoTaskPtr task = _fs->mkdirAsync("/d", false, outcome.onStatus());
  ASSERT_NE(task, nullptr);
  // Index 4 is the start itself. It comes after the context and options set-up that asyncStart
  // lists before it.
  EXPECT_EQ(fake::calls()[4], "mkdirAsync(ctx2, /d, 0, 511, opt2)");
  fake::clearCalls();
  task.reset();
  EXPECT_EQ(fake::calls(), Calls{});  // no call handle to free

  // The completion still arrives and frees the callback's record, even though the start had
  // failed.
  fake::complete(fake::fails(3009, "refused"));
  EXPECT_EQ(outcome.status.errMsg(), "mkdir failed: refused");
  EXPECT_FALSE(outcome.held());
}

// The task is freed before its call completes. That frees call1 at once, and the completion still
// runs the callback in a context of its own. The context is read for its error and then freed.
TEST_F(AsyncMetadataTest, CallbackRunsAfterTheTaskIsGone) {
  Outcome outcome;
  _fs->existsAsync("/d", outcome.onStatus()).reset();
  EXPECT_EQ(fake::calls().back(), "freeOperationCall(call1)");
  fake::clearCalls();
  fake::complete(fake::returns(1));
  EXPECT_TRUE(outcome.status.ok());
  // The context is created for the completion (ctx3). Its error code and message are read before
  // it is freed.
  EXPECT_EQ(fake::calls(), (Calls{"callback(ctx3, 1)", "getHandleCtxErrorCode(ctx3)",
                                  "getHandleCtxErrorMsg(ctx3)", "freeHandleCtx(ctx3)"}));
}

// completeOnThread delivers the completion from another thread, and Outcome records the thread its
// callback ran on.
TEST_F(AsyncMetadataTest, CompletionRunsOnTheLibrarysThread) {
  Outcome outcome;
  VzoTaskPtr task = _fs->mkdirAsync("/d", true, outcome.onStatus());
  fake::completeOnThread(fake::returns(1));
  EXPECT_TRUE(outcome.status.ok());
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

// 64 pending calls are completed by 4 threads, each making 16 completions. Meanwhile the test
// thread calls perform on every task. Each outcome must be called exactly once.
TEST_F(AsyncMetadataTest, ManyCallsCompleteOnSeveralThreadsAtOnce) {
  constexpr int kCalls = 64;
  std::vector<Outcome> outcomes(kCalls);
  std::vector<std::shared_ptr<VzoFileInfo>> infos(kCalls);
  std::vector<VzoTaskPtr> tasks;
  for (int i = 0; i < kCalls; ++i) {
    tasks.push_back(
        _fs->getFileInfoAsync("/f" + std::to_string(i), outcomes[i].onResult(&infos[i])));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kCalls / 4; ++i) fake::complete(fake::fails(3001, "gone"));
    });
  }
  // The caller goes on using its tasks meanwhile.
  for (auto& task : tasks) EXPECT_TRUE(task->perform().ok());
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(outcomes[i].calls, 1);
    // A 3001 failure of getFileInfo is reported with the path asked for, not the library's own
    // text. The delivered record also carries length -1.
    EXPECT_EQ(outcomes[i].status.errMsg(), "cant not found /f" + std::to_string(i));
    EXPECT_EQ(infos[i]->length, -1);
    EXPECT_FALSE(outcomes[i].held());
  }
}

// Each of perform, wait and cancel creates a fresh context for the store alone (no stream) and
// passes call1. The first run succeeds. The second is scripted to fail with 3007, which comes back
// with that function's own prefix.
TEST_F(AsyncMetadataTest, TaskPassesPerformWaitAndCancelToTheLibrary) {
  const struct {
    std::function<VzoStatus(VzoTask&)> run;
    std::string function;
    const char* prefix;
  } cases[] = {
      {[](VzoTask& t) { return t.perform(); }, "perform", "failed to perform, errmsg: "},
      {[](VzoTask& t) { return t.wait(); }, "wait", "failed to wait, errmsg: "},
      {[](VzoTask& t) { return t.cancel(); }, "cancel", "failed to cancel, errmsg: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    reconnect();
    Outcome outcome;
    VzoTaskPtr task = _fs->existsAsync("/d", outcome.onStatus());
    fake::clearCalls();
    ASSERT_TRUE(c.run(*task).ok());
    fake::script(c.function, fake::fails(3007, "cancelled"));
    VzoStatus status = c.run(*task);
    EXPECT_EQ(status.code(), 3007);
    EXPECT_EQ(status.errMsg(), c.prefix + std::string("cancelled"));
    const std::string maker = "createHandleCtx2(store1, null)";
    EXPECT_EQ(fake::calls(), joined({underCtx(maker, "ctx3", c.function + "(ctx3, call1)"),
                                     underCtx(maker, "ctx4", c.function + "(ctx4, call1)")}));
    // This drains the pending exists call so it does not carry over into the next case's
    // reconnect.
    fake::complete(fake::returns(1));
  }
}

// A start that answers 0 leaves the task with a null call. perform still reaches the library with
// null, and freeing the task frees nothing.
TEST_F(AsyncMetadataTest, TaskOverANullCallStillAsksTheLibraryAndFreesNothing) {
  fake::script("existsAsync", fake::returns(0));
  Outcome outcome;
  VzoTaskPtr task = _fs->existsAsync("/d", outcome.onStatus());
  fake::clearCalls();
  EXPECT_TRUE(task->perform().ok());
  EXPECT_EQ(withoutContexts(fake::calls()), Calls{"perform(ctx3, null)"});
  fake::clearCalls();
  task.reset();
  EXPECT_EQ(fake::calls(), Calls{});
  // The completion still comes, so the callback's record is released.
  fake::complete(fake::returns(1));
}

// ---- renameAsync -------------------------------------------------------------------

// The destination is made room for on the caller's thread, as rename does;
// the library's rename is started only where rename would call it.
TEST_F(AsyncMetadataTest, RenameAsyncMakesRoomSynchronouslyThenStartsTheRename) {
  // Each rename case gives its fake script and the operations the synchronous rename records. The
  // asynchronous version must make the same calls on the caller's thread. Only the final rename is
  // replaced by an asynchronous start.
  for (const auto& c : rename_cases::kRenameCases) {
    SCOPED_TRACE(c.name);
    reconnect();
    c.script();
    Outcome outcome;
    VzoTaskPtr task = _fs->renameAsync(c.from, c.to, outcome.onStatus());
    Calls expected = c.operations;
    // rfind with position 0 is a prefix test. Either the synchronous sequence ends in the
    // library's rename, or it stopped before it.
    const bool renames = expected.back().rfind("rename(", 0) == 0;
    if (!renames) {
      // The removal failed: nothing starts and the callback is dropped.
      EXPECT_EQ(task, nullptr);
      EXPECT_FALSE(outcome.held());
      EXPECT_EQ(operationsWithoutContexts(), expected);
      continue;
    }
    ASSERT_NE(task, nullptr);
    // The synchronous rename is dropped and replaced by the options set-up, the asynchronous start
    // and the freeing of the options.
    expected.pop_back();
    for (const std::string& start :
         Calls{"createOptions() -> opt2", "setBoolCallback(opt2)", "setCallbackContext(opt2, ptr)",
               "renameAsync(" + c.from + ", " + c.to + ", opt2) -> call1", "freeOptions(opt2)"}) {
      expected.push_back(start);
    }
    EXPECT_EQ(operationsWithoutContexts(), expected);
    fake::complete(fake::returns(1));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.status.ok());
  }
}

// A refusal reaches the callback as the library's failure; the completion
// makes no further call and does not need the connection any more.
TEST_F(AsyncMetadataTest, RenameAsyncCompletionReportsARefusalAsItCame) {
  // With exists answering 0, nothing is in the destination's way, so the rename starts at once.
  // The file system is then destroyed before the completion arrives.
  fake::script("exists", fake::returns(0));
  Outcome outcome;
  VzoTaskPtr task = _fs->renameAsync("/a", "/b", outcome.onStatus());
  _fs.reset();
  fake::clearCalls();
  fake::complete(fake::fails(3006, "Is a directory"));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status.code(), 3006);
  EXPECT_EQ(outcome.status.errMsg(), "rename failed: Is a directory");
  // The only recorded operation is the callback itself. The completion makes no call that would
  // need the destroyed connection.
  EXPECT_EQ(operationsWithoutContexts(), Calls{"callback(0)"});
}

// ---- Result records ---------------------------------------------------------------

TEST_F(AsyncMetadataTest, FileInfoIsDeliveredOnEveryPath) {
  // On not-found, the record still comes with defaults: an empty path, type 0, perm 0755, length
  // -1 and mtime 0. The message names the path asked for.
  Outcome notFound;
  VzoTaskPtr task = _fs->getFileInfoAsync("/gone", notFound.onResult(&gInfo));
  fake::complete(fake::fails(3001, "no such entry"));
  EXPECT_EQ(notFound.status.code(), 3001);
  EXPECT_EQ(notFound.status.errMsg(), "cant not found /gone");
  ASSERT_NE(gInfo, nullptr);
  EXPECT_EQ(gInfo->path, "");
  EXPECT_EQ(gInfo->type, 0);
  EXPECT_EQ(gInfo->perm, 0755);
  EXPECT_EQ(gInfo->length, -1);
  EXPECT_EQ(gInfo->mtime, 0);

  // A failure can still hand over a status. Here its path of "/d" with type 1 comes out as "/d/",
  // and it is freed before the context's error code is read.
  fake::FileStatusData data;
  data.path = "/d";
  data.type = 1;
  Answer delivered = fake::fails(3009, "late");
  delivered.handle = fake::makeFileStatus(data);
  Outcome failed;
  task = _fs->getFileInfoAsync("/d", failed.onResult(&gInfo));
  fake::clearCalls();
  fake::complete(delivered);
  EXPECT_EQ(failed.status.errMsg(), "get status failed: late");
  EXPECT_EQ(gInfo->path, "/d/");
  // The status is read and freed before the context is.
  EXPECT_LT(fake::position("freeFileStatus(st1)"), fake::position("getHandleCtxErrorCode"));
}

// A listing or summary handed over with a failure code is the library's:
// the completion neither reads nor frees it (the test frees it, as the
// library would).
TEST_F(AsyncMetadataTest, ListingIsDeliveredEmptyOnFailureAndFreedOnlyOnSuccess) {
  // A listing handed over with a failure is left alone. The only call made is the callback, the
  // caller gets an empty record, and the test frees the listing itself.
  Outcome failed;
  VzoTaskPtr task = _fs->listDirAsync("/d", false, failed.onResult(&gListing));
  Answer answer = fake::fails(3009, "x");
  VzoListDirResult_t kept = fake::makeListing({listingEntry("/d/a")}, true, "m");
  answer.handle = kept;
  fake::clearCalls();
  fake::complete(answer);
  EXPECT_EQ(failed.status.errMsg(), "get children failed: x");
  ASSERT_NE(gListing, nullptr);
  EXPECT_TRUE(gListing->infos.empty());
  EXPECT_FALSE(gListing->truncated);
  EXPECT_EQ(gListing->nextMarker, "");
  EXPECT_EQ(withoutContexts(fake::calls()), Calls{"callback(ctx3, ls1)"});
  vzo_freeListDirResult(kept);

  Outcome listed;
  size_t liveListings = 1;
  // This callback samples how many listings are still alive while it runs. A count of 0 proves the
  // listing was freed before the caller's code ran.
  task = _fs->listDirAsync("/d", true, [&](const VzoStatus& status, auto result) {
    listed.take(status);
    gListing = result;
    liveListings = fake::live(fake::Kind::kListing);
  });
  fake::complete(fake::hands(
      fake::makeListing({listingEntry("/d/a"), nullptr, listingEntry("/d/b")}, true, std::nullopt)));
  EXPECT_TRUE(listed.status.ok());
  ASSERT_EQ(gListing->infos.size(), 2u);
  EXPECT_EQ(gListing->infos[0].path, "/d/a");
  EXPECT_EQ(gListing->infos[1].path, "/d/b");
  EXPECT_TRUE(gListing->truncated);
  EXPECT_EQ(gListing->nextMarker, "");
  EXPECT_EQ(liveListings, 0u);  // freed before the caller's callback ran
}

// The same rule holds for summaries: a failure yields zeros and leaves the handed summary unread
// and unfreed, while success copies size, file count and directory count in that order.
TEST_F(AsyncMetadataTest, SummaryIsZerosOnFailureAndTheCountsOnSuccess) {
  Outcome failed;
  VzoTaskPtr task = _fs->getContentSummaryAsync("/d", true, failed.onResult(&gSummary));
  Answer answer = fake::fails(3009, "x");
  VzoContentSummary_t kept = fake::makeSummary(1, 2, 3);
  answer.handle = kept;
  fake::clearCalls();
  fake::complete(answer);
  EXPECT_EQ(failed.status.errMsg(), "get content summary failed: x");
  EXPECT_EQ(gSummary->fileSize, 0);
  EXPECT_EQ(gSummary->fileCount, 0);
  EXPECT_EQ(gSummary->dirCount, 0);
  EXPECT_EQ(withoutContexts(fake::calls()), Calls{"callback(ctx3, sum1)"});
  vzo_freeContentSummary(kept);

  Outcome counted;
  task = _fs->getContentSummaryAsync("/d", true, counted.onResult(&gSummary));
  fake::complete(fake::hands(fake::makeSummary(100, 7, 3)));
  EXPECT_TRUE(counted.status.ok());
  EXPECT_EQ(gSummary->fileSize, 100);
  EXPECT_EQ(gSummary->fileCount, 7);
  EXPECT_EQ(gSummary->dirCount, 3);
}

}  // namespace
