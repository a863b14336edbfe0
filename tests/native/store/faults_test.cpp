// The vzo.test.* store options that let tests above the library reach every
// error path: injected failures, false answers, shaped reads, null texts and
// entries, and delays.
#include <chrono>
#include <cstring>
#include <string>

#include "store_fixture.h"

namespace vzo_test {
namespace {

using FaultsTest = StoreTest;

// A fail value is either a code alone or a code, a colon and the message. With the code alone, as
// for getFileStatus here, the message reads "injected failure".
TEST_F(FaultsTest, AFailingCallReturnsItsFailureValueWithTheGivenCodeAndBytes) {
  // Everything after the first colon is kept byte for byte. Bytes that are not UTF-8, the letters
  // EOF and a second colon all reach the message unchanged.
  const std::string odd = "EOF \xff\xfe not utf-8: colon";
  VzoStore_t store = openStore({
      {"vzo.test.fail.getFileStatus", "3001"},
      {"vzo.test.fail.mkdir", "3003:" + odd},
      {"vzo.test.fail.read", "3009:short"},
      {"vzo.test.fail.write", "77"},
      {"vzo.test.fail.close", "3005:no close"},
  });
  writeLocal("f", "data");
  Status status = statusOf(store, "f");
  EXPECT_EQ(status.code, 3001);
  EXPECT_EQ(status.message, "injected failure");
  Ctx mkdir(store);
  EXPECT_FALSE(vzo_mkdir(mkdir, "d", false, 0777, nullptr));
  EXPECT_EQ(mkdir.code(), 3003);
  EXPECT_EQ(mkdir.message(), odd);
  // The failed mkdir does none of its work: the directory is not made.
  EXPECT_FALSE(localExists("d"));

  Ctx open(store);
  VzoIOContext_t in = vzo_open(open, "f", VZO_OPEN_READ, 0, nullptr);
  ASSERT_NE(in, nullptr);
  char buffer[8];
  Ctx read(store, in);
  // read's failure value is -2. The code and text come from the value "3009:short".
  EXPECT_EQ(vzo_read(read, buffer, sizeof buffer, nullptr), -2);
  EXPECT_EQ(read.code(), 3009);
  EXPECT_EQ(read.message(), "short");
  Ctx pread(store, in);
  // The read key leaves pread alone, so it returns the file's first 4 bytes.
  EXPECT_EQ(vzo_pread(pread, buffer, 4, 0, nullptr), 4) << "pread has a key of its own";
  Ctx close(store, in);
  // close fails with the configured 3005, but the stream stays usable, and it still has to be
  // freed with vzo_freeIOContext.
  EXPECT_FALSE(vzo_close(close, nullptr));
  EXPECT_EQ(close.code(), 3005);
  Ctx stillOpen(store, in);
  EXPECT_EQ(vzo_pread(stillOpen, buffer, 4, 0, nullptr), 4) << "a failed close leaves it open";
  vzo_freeIOContext(in);
}

// after lets the first 2 calls through and times limits the failures to 2. Six calls therefore go
// pass, pass, fail, fail, pass, pass, and a failing exists answers false.
TEST_F(FaultsTest, AfterAndTimesChooseWhichCallsFail) {
  VzoStore_t store = openStore({
      {"vzo.test.fail.exists", "3009"},
      {"vzo.test.fail.exists.after", "2"},
      {"vzo.test.fail.exists.times", "2"},
  });
  // other has after 4 and no times. If it shared store's count of six calls, its seventh call
  // would fail; it succeeds instead.
  VzoStore_t other =
      openStore({{"vzo.test.fail.exists", "3009"}, {"vzo.test.fail.exists.after", "4"}});
  std::string outcomes;
  for (int i = 0; i < 6; ++i) {
    Ctx ctx(store);
    outcomes += vzo_exists(ctx, "/", nullptr) ? 'T' : 'F';
  }
  EXPECT_EQ(outcomes, "TTFFTT");
  Ctx counted(other);
  EXPECT_TRUE(vzo_exists(counted, "/", nullptr)) << "each store counts its own calls";
}

// A false key makes a truth-valued call answer false with code 0, and it does nothing. A fail key,
// by contrast, sets a code.
TEST_F(FaultsTest, FalseAnswersATruthValuedCallFalseWithCodeZero) {
  VzoStore_t store = openStore({{"vzo.test.false.exists", "1"}, {"vzo.test.false.mkdir", "1"}});
  Ctx exists(store);
  EXPECT_FALSE(vzo_exists(exists, "/", nullptr));
  EXPECT_EQ(exists.code(), 0);
  Ctx mkdir(store);
  EXPECT_FALSE(vzo_mkdir(mkdir, "d", false, 0777, nullptr));
  EXPECT_EQ(mkdir.code(), 0);
  EXPECT_FALSE(localExists("d")) << "nothing is done";
}

// On a file of 10 bytes read 8 at a time, max 3 gives 3,3,3,1 and then -1 at the end. zero 2 gives
// two 0s and then 8,2. extra 5 adds 5 to each real count: 8+5=13, then 2+5=7.
TEST_F(FaultsTest, ReadsCanBeShortZeroOrOvercounted) {
  writeLocal("f", "0123456789");
  struct Case {
    Options options;
    std::vector<int64_t> counts;  // of successive reads of 8 bytes
  } cases[] = {
      {{{"vzo.test.read.max", "3"}}, {3, 3, 3, 1, -1}},
      {{{"vzo.test.read.zero", "2"}}, {0, 0, 8, 2, -1}},
      {{{"vzo.test.read.extra", "5"}}, {13, 7, -1}},
  };
  for (const Case& c : cases) {
    VzoStore_t store = openStore(c.options);
    Ctx open(store);
    VzoIOContext_t in = vzo_open(open, "f", VZO_OPEN_READ, 0, nullptr);
    ASSERT_NE(in, nullptr);
    std::vector<int64_t> counts;
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // Reads run until -1, which comes with code 0. Stopping after nine results ends a case that
    // never reaches the end of the file.
    for (int64_t count = 0; count != -1;) {
      Ctx read(store, in);
      count = vzo_read(read, buffer, 8, nullptr);
      EXPECT_EQ(read.code(), 0);
      counts.push_back(count);
      if (counts.size() > 8) break;
    }
    EXPECT_EQ(counts, c.counts) << c.options.begin()->first;
    // Bytes 8 to 15 keep their '#', so even the overcounting case writes nothing past the 8
    // requested.
    EXPECT_EQ(std::string(buffer + 8, 8), "########") << "nothing written past the request";
    Ctx pread(store, in);
    // The expected pread count is the first read's count capped at 13, or 8 where it was 0. That
    // gives 3 for max, 13 for extra and 8 for zero.
    int64_t expected = c.counts.front() == 0 ? 8 : std::min<int64_t>(c.counts.front(), 13);
    EXPECT_EQ(vzo_pread(pread, buffer, 8, 0, nullptr), expected) << "pread is shaped too";
    vzo_freeIOContext(in);
  }
}

// A null key makes that accessor answer null, while the other accessors still answer, such as type
// with 2.
TEST_F(FaultsTest, AccessorsCanAnswerNull) {
  VzoStore_t store = openStore({
      {"vzo.test.null.getFileStatusPath", "1"},
      {"vzo.test.null.getFileStatusUser", "1"},
      {"vzo.test.null.getFileStatusGroup", "1"},
      {"vzo.test.null.getHandleCtxErrorMsg", "1"},
      {"vzo.test.null.getListDirResultNextMarker", "1"},
      {"vzo.test.null.getListDirFileStatus", "1"},
  });
  writeLocal("a", "");
  writeLocal("b", "");
  Ctx ctx(store);
  VzoFileStatus_t status = vzo_getFileStatus(ctx, "a", nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(vzo_getFileStatusPath(status), nullptr);
  EXPECT_EQ(vzo_getFileStatusUser(status), nullptr);
  EXPECT_EQ(vzo_getFileStatusGroup(status), nullptr);
  EXPECT_EQ(vzo_getFileStatusType(status), 2);
  vzo_freeFileStatus(status);

  Ctx list(store);
  VzoListDirResult_t listing = vzo_listDir(list, "/", false, nullptr);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(vzo_getListDirResultSize(listing), 2);
  // For the entry accessor, only the first entry answers null; the second is still given.
  EXPECT_EQ(vzo_getListDirFileStatus(listing, 0), nullptr) << "the first entry answers null";
  EXPECT_NE(vzo_getListDirFileStatus(listing, 1), nullptr);
  EXPECT_EQ(vzo_getListDirResultNextMarker(listing), nullptr);
  vzo_freeListDirResult(listing);

  Ctx missing(store);
  EXPECT_EQ(vzo_getFileStatus(missing, "nope", nullptr), nullptr);
  EXPECT_EQ(missing.code(), 3001);
  // The failure code still reads 3001, but the nulled accessor gives no text.
  EXPECT_EQ(vzo_getHandleCtxErrorMsg(missing), nullptr);
}

// The delay is in milliseconds: a value of 60 holds exists for at least 60 ms on the steady clock.
TEST_F(FaultsTest, DelayHoldsTheCallAtLeastThatLong) {
  VzoStore_t store = openStore({{"vzo.test.delay.exists", "60"}});
  auto start = std::chrono::steady_clock::now();
  Ctx ctx(store);
  EXPECT_TRUE(vzo_exists(ctx, "/", nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// Each bad value fails store creation with 3004. The bad values are a non-numeric code, a negative
// after, false on read (which is not truth-valued), a read.max of 0, null on the integer-valued
// type accessor, a non-numeric delay and an unknown key.
TEST_F(FaultsTest, MalformedTestOptionsFailInit) {
  const Options bad[] = {
      {{"vzo.test.fail.read", "abc"}},
      {{"vzo.test.fail.read.after", "-1"}},
      {{"vzo.test.false.read", "1"}},   // read is not truth-valued
      {{"vzo.test.read.max", "0"}},
      {{"vzo.test.null.getFileStatusType", "1"}},
      {{"vzo.test.delay.open", "soon"}},
      {{"vzo.test.typo", "1"}},
  };
  for (const Options& options : bad) {
    int32_t code = -1;
    makeStore("file://" + root(), options, &code);
    EXPECT_EQ(code, 3004) << options.begin()->first;
  }
  int32_t code = -1;
  // Keys outside vzo.test. do not make init fail.
  makeStore("file://" + root(), {{"fs.ovk.endpoint", "x"}, {"logger.appender", "file"}}, &code);
  EXPECT_EQ(code, 0) << "other options are not the store's business";
  // fail.init makes init itself fail with the given code.
  makeStore("file://" + root(), {{"vzo.test.fail.init", "3003:denied"}}, &code);
  EXPECT_EQ(code, 3003);
}

}  // namespace
}  // namespace vzo_test
