// The connection: init, destroy, the store lookup and the file-status
// conversion.
#include <cstdlib>
#include <map>
#include <string>

#include "client_test.h"

namespace {

using Calls = std::vector<std::string>;

// Runs without the environment's overrides, whatever the caller's
// environment holds.
class ConnectionTest : public FakeTest {
 protected:
  void SetUp() override {
    // Cleared before the fake starts, so the overrides of the caller's environment never reach
    // init.
    clearEnvironment();
    FakeTest::SetUp();
  }
  void TearDown() override {
    // Cleared again so a variable set by one test does not reach the next. _fs is released before
    // FakeTest::TearDown so its handles are freed before the fake's own teardown.
    clearEnvironment();
    _fs.reset();
    FakeTest::TearDown();
  }
  static void clearEnvironment() {
    for (const char* variable : {"OVK_ENDPOINT", "OVK_ACCESS_ID", "OVK_ACCESS_KEY"}) {
      unsetenv(variable);
    }
  }

  std::unique_ptr<VzoFileSystem> _fs = std::make_unique<VzoFileSystem>();
};

TEST_F(ConnectionTest, InitCopiesTheConfigurationThenCreatesAndConnectsTheStore) {
  auto config = std::make_shared<VzoConfig>();
  config->setString("b.key", "2");
  config->setString("a.key", "1");
  ASSERT_TRUE(_fs->init("file:///s", "alice", config).ok());
  // The configuration's keys are copied in sorted order (a.key before b.key, though b.key was set
  // first). logger.appender=file is set after them, then the store is created and init runs under
  // ctx1.
  EXPECT_EQ(fake::calls(), joined({{"createOptions() -> opt1", "setOption(opt1, a.key, 1)",
                                    "setOption(opt1, b.key, 2)",
                                    "setOption(opt1, logger.appender, file)",
                                    "createStore(opt1, file:///s) -> store1"},
                                   onStore("ctx1", "init(ctx1, alice)")}));
}

TEST_F(ConnectionTest, EnvironmentOverridesEndpointAndCredentialsAndAppenderIsAlwaysFile) {
  auto config = std::make_shared<VzoConfig>();
  config->setString("fs.ovk.endpoint", "configured");
  config->setString("fs.ovk.accessKeyId", "configured-id");
  config->setString("fs.ovk.accessKeySecret", "configured-secret");
  config->setString("logger.appender", "console");
  setenv("OVK_ENDPOINT", "from-env", 1);
  setenv("OVK_ACCESS_KEY", "", 1);  // set, though empty
  ASSERT_TRUE(_fs->init("file:///s", "alice", config).ok());
  EXPECT_EQ(fake::storeOptions(), (std::map<std::string, std::string>{
                                      {"fs.ovk.endpoint", "from-env"},
                                      {"fs.ovk.accessKeyId", "configured-id"},
                                      {"fs.ovk.accessKeySecret", ""},
                                      {"logger.appender", "file"}}));
  Calls calls = fake::calls();
  // Index 0 is createOptions and indices 1 to 4 copy the four configured keys in order. The
  // overrides follow from index 5, so they overwrite the copies. OVK_ACCESS_ID is unset and so
  // makes no second call for accessKeyId.
  EXPECT_EQ(Calls(calls.begin() + 5, calls.begin() + 8),
            (Calls{"setOption(opt1, fs.ovk.endpoint, from-env)",
                   "setOption(opt1, fs.ovk.accessKeySecret, )",
                   "setOption(opt1, logger.appender, file)"}));
}

TEST_F(ConnectionTest, NullConfigurationConnectsWithAnEmptyOne) {
  setenv("OVK_ACCESS_ID", "id", 1);
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  // With no configuration, only environment overrides and the forced appender reach the store.
  EXPECT_EQ(fake::storeOptions(), (std::map<std::string, std::string>{
                                      {"fs.ovk.accessKeyId", "id"}, {"logger.appender", "file"}}));
}

TEST_F(ConnectionTest, SecondInitFailsAndLeavesTheStoreWorking) {
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  fake::clearCalls();
  VzoStatus again = _fs->init("file:///other", "bob", nullptr);
  // A second init answers 1000 without any library call and keeps the first store usable.
  EXPECT_EQ(again.code(), 1000);
  EXPECT_EQ(again.errMsg(), "init failed already inited");
  EXPECT_EQ(fake::calls(), Calls{});
  EXPECT_TRUE(_fs->mkdir("/a", false).ok());
}

TEST_F(ConnectionTest, FailedInitReleasesEverythingAndCanBeRetried) {
  fake::script("init", fake::fails(3004, "bad root"));
  VzoStatus status = _fs->init("file:///s", "alice", nullptr);
  EXPECT_EQ(status.code(), 1000);
  EXPECT_EQ(status.errMsg(),
            "init failed create vzo filesystem failed, uri: file:///s, user: alice, "
            "error:  bad root");
  Calls calls = fake::calls();
  // The first eight calls are createOptions, the appender option, createStore and the five calls
  // of the failed init under ctx1. The failure is then undone: the store is ended under ctx2 and
  // the store and options are freed.
  EXPECT_EQ(Calls(calls.begin() + 8, calls.end()),
            joined({{"createHandleCtx1(store1) -> ctx2", "destroyStore(store1)",
                     "getHandleCtxErrorCode(ctx2)", "getHandleCtxErrorMsg(ctx2)",
                     "freeHandleCtx(ctx2)", "freeStore(store1)", "freeOptions(opt1)"}}));
  // After a failed init, operations report "init failed " with nothing after it. A fresh init can
  // still succeed.
  EXPECT_EQ(_fs->mkdir("/a", false).errMsg(), "init failed ");

  EXPECT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  EXPECT_TRUE(_fs->mkdir("/a", false).ok());
}

TEST_F(ConnectionTest, InitWithANullLibraryMessageEndsWithTheTwoBlanks) {
  fake::script("init", fake::fails(3004, std::nullopt));
  // With no library message, the text after "error:" is two blanks and nothing more.
  EXPECT_EQ(_fs->init("u", "x", nullptr).errMsg(),
            "init failed create vzo filesystem failed, uri: u, user: x, error:  ");
}

TEST_F(ConnectionTest, NullStoreOrFalseAnswerFromTheLibraryIsAFailedInit) {
  const struct {
    const char* function;
    const char* reason;
  } cases[] = {
      {"createStore", "the library created no store"},
      {"init", "the library answered false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // The scripted zero makes createStore answer null in one case and init answer false in the
    // other. Either way, every handle made so far is freed, so the live counts fall to zero.
    // fake::reset clears the script and counters before the next case.
    fake::script(c.function, fake::returns(0));
    VzoStatus status = _fs->init("file:///s", "alice", nullptr);
    EXPECT_EQ(status.code(), 1000);
    EXPECT_EQ(status.errMsg(),
              std::string("init failed create vzo filesystem failed, uri: file:///s, user: "
                          "alice, error:  ") + c.reason);
    EXPECT_EQ(fake::calls().back(), "freeOptions(opt1)");
    EXPECT_EQ(fake::live(fake::Kind::kOptions), 0);
    EXPECT_EQ(fake::live(fake::Kind::kStore), 0);
    EXPECT_EQ(_fs->mkdir("/a", false).code(), 1000);
    fake::reset();
  }
  EXPECT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
}

TEST_F(ConnectionTest, DestroyOnAFreshConnectionCallsNothing) {
  // Before init there is no store to end, so destroy succeeds without any call.
  EXPECT_TRUE(_fs->destroy().ok());
  EXPECT_EQ(fake::calls(), Calls{});
}

TEST_F(ConnectionTest, DestroyEndsTheStoreAndAllowsANewInit) {
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  fake::clearCalls();
  EXPECT_TRUE(_fs->destroy().ok());
  // destroy ends the store under ctx2 before freeing it and its options. A second destroy is a
  // no-op that succeeds. A new init then creates a second store.
  EXPECT_EQ(fake::calls(),
            (Calls{"createHandleCtx1(store1) -> ctx2", "destroyStore(store1)",
                   "getHandleCtxErrorCode(ctx2)", "getHandleCtxErrorMsg(ctx2)",
                   "freeHandleCtx(ctx2)", "freeStore(store1)", "freeOptions(opt1)"}));
  EXPECT_EQ(_fs->mkdir("/a", false).code(), 1000);
  EXPECT_TRUE(_fs->destroy().ok());

  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  EXPECT_EQ(fake::created(fake::Kind::kStore), 2);
}

TEST_F(ConnectionTest, DestructionFreesHandlesWithoutEndingTheStore) {
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  fake::clearCalls();
  _fs.reset();
  // Releasing the connection frees its handles without calling destroyStore.
  EXPECT_EQ(fake::calls(), (Calls{"freeStore(store1)", "freeOptions(opt1)"}));
}

// ---- A store outlives its connection while streams and tasks use it -----------

TEST_F(ConnectionTest, DestroyLeavesTheStoreToAReaderUntilItGoes) {
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  VzoReaderPtr reader;
  ASSERT_TRUE(_fs->openReader("/f", &reader).ok());
  fake::clearCalls();
  EXPECT_TRUE(_fs->destroy().ok());
  // While the reader holds the store, destroy makes no call. The store is ended later, when the
  // reader goes.
  EXPECT_EQ(fake::calls(), Calls{});
  EXPECT_EQ(_fs->mkdir("/a", false).code(), 1000);  // ended for the connection

  // A new connection gets a store of its own; the reader keeps its own.
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  fake::clearCalls();
  fake::script("read", fake::delivers("abcd"));
  char scratch[4];
  std::string_view view;
  EXPECT_TRUE(reader->read(4, &view, scratch).ok());
  EXPECT_EQ(view, "abcd");
  // The read still runs on the reader's store1. Its context is ctx4 because the second init used
  // ctx3.
  EXPECT_EQ(fake::calls()[0], "createHandleCtx2(store1, io1) -> ctx4");

  fake::clearCalls();
  reader.reset();
  // Closing the stream reads no error code from ctx5. Because destroy was requested, the store is
  // ended under ctx6 once its last user is gone, then freed.
  EXPECT_EQ(fake::calls(),
            joined({{"createHandleCtx2(store1, io1) -> ctx5", "close(ctx5, null)",
                     "freeHandleCtx(ctx5)", "freeIOContext(io1)"},
                    underCtx("createHandleCtx1(store1)", "ctx6", "destroyStore(store1)"),
                    {"freeStore(store1)", "freeOptions(opt1)"}}));
}

TEST_F(ConnectionTest, DestructionLeavesTheStoreToAWriterThatThenOnlyFreesIt) {
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  VzoWriterPtr writer;
  ASSERT_TRUE(_fs->openWriter("/w", &writer).ok());
  _fs.reset();
  fake::clearCalls();
  EXPECT_TRUE(writer->write("x").ok());
  EXPECT_TRUE(writer->close().ok());
  writer.reset();
  // The store outlives the connection for the writer. ctx3 follows init's ctx1 and openWriter's
  // ctx2. With no destroy requested, releasing the writer frees store1 without ending it.
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"write(ctx3, x, 1, null)", "close(ctx4, null)", "freeIOContext(io1)",
                   "freeStore(store1)", "freeOptions(opt1)"}));
}

TEST_F(ConnectionTest, DestroyLeavesTheStoreToATaskUntilItGoes) {
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  Outcome outcome;
  VzoTaskPtr task = _fs->mkdirAsync("/d", false, outcome.onStatus());
  fake::clearCalls();
  EXPECT_TRUE(_fs->destroy().ok());
  EXPECT_EQ(fake::calls(), Calls{});
  EXPECT_TRUE(task->wait().ok());
  fake::complete(fake::returns(1));
  EXPECT_TRUE(outcome.status.ok());
  fake::clearCalls();
  task.reset();
  // Releasing the task frees its operation call first, then ends and frees the store that destroy
  // left pending.
  EXPECT_EQ(fake::calls(),
            joined({{"freeOperationCall(call1)"},
                    underCtx("createHandleCtx1(store1)", "ctx5", "destroyStore(store1)"),
                    {"freeStore(store1)", "freeOptions(opt1)"}}));
}

TEST_F(ConnectionTest, StoreLookupFailsUntilInitialised) {
  // Before init, the lookup yields a null store and code 1000 with "init failed ".
  auto [none, failed] = _fs->GetVzoStore("ignored");
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(failed.code(), 1000);
  EXPECT_EQ(failed.errMsg(), "init failed ");
  ASSERT_TRUE(_fs->init("file:///s", "alice", nullptr).ok());
  auto [store, ok] = _fs->GetVzoStore("ignored");
  EXPECT_NE(store, nullptr);
  EXPECT_TRUE(ok.ok());
}

// ---- The file-status conversion ---------------------------------------------

class ConversionTest : public FakeTest {
 protected:
  // info is taken by value, so a caller's earlier record stays unchanged. The status is freed
  // right after conversion.
  VzoFileInfo convert(const fake::FileStatusData& data, VzoFileInfo info = {}) {
    VzoFileStatus_t status = fake::makeFileStatus(data);
    VzoFileSystem::covertToFileInfo(status, &info);
    vzo_freeFileStatus(status);
    return info;
  }
};

TEST_F(ConversionTest, CopiesEveryField) {
  fake::FileStatusData data;
  data.path = "/f";
  data.user = "u";
  data.group = "g";
  data.type = 2;
  // Only the low 16 bits are kept, so 0x10000 | 0640 becomes 0640.
  data.perm = 0x10000 | 0640;  // cut to 16 bits
  data.size = 12;
  data.mtime = 1000;
  data.atime = 2000;
  VzoFileInfo info = convert(data);
  EXPECT_EQ(info.path, "/f");
  EXPECT_EQ(info.user, "u");
  EXPECT_EQ(info.group, "g");
  EXPECT_EQ(info.type, 2);
  EXPECT_EQ(info.perm, 0640);
  EXPECT_EQ(info.length, 12);
  EXPECT_EQ(info.mtime, 1000);
  EXPECT_EQ(info.atime, 2000);
}

TEST_F(ConversionTest, DirectoryPathsEndWithOneSlash) {
  const struct {
    int32_t type;
    std::string path;
    std::string expected;
  } cases[] = {
      {1, "/d", "/d/"}, {1, "/d/", "/d/"}, {2, "/f", "/f"}, {1, "", ""}, {3, "/l", "/l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fake::FileStatusData data;
    data.type = c.type;
    data.path = c.path;
    EXPECT_EQ(convert(data).path, c.expected);
  }
}

TEST_F(ConversionTest, NullTextsLeaveEarlierFieldsAndNullStatusLeavesTheRecord) {
  VzoFileInfo earlier;
  earlier.path = "/earlier";
  earlier.user = "eu";
  earlier.group = "eg";
  fake::FileStatusData data;
  data.type = 1;
  VzoFileInfo info = convert(data, earlier);
  // Unset texts leave the earlier path, user and group in place. The directory type still appends
  // a slash to the kept path.
  EXPECT_EQ(info.path, "/earlier/");
  EXPECT_EQ(info.user, "eu");
  EXPECT_EQ(info.group, "eg");

  // A null status changes nothing: earlier still holds its own path and the perm 0755 and length
  // -1 it got at construction.
  VzoFileSystem::covertToFileInfo(nullptr, &earlier);
  EXPECT_EQ(earlier.path, "/earlier");
  EXPECT_EQ(earlier.perm, 0755);
  EXPECT_EQ(earlier.length, -1);
}

}  // namespace
