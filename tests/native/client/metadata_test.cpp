// The synchronous metadata operations and the opening of streams.
#include <functional>

#include "client_test.h"
#include "rename_cases.h"

namespace {

using Calls = std::vector<std::string>;
using fake::Answer;

// One row per operation for the table-driven tests below: run calls the operation on a connection,
// function is the name the fake is scripted by, call is the exact record expected when the
// operation runs on a freshly reconnected store, and prefix is what the operation puts before the
// library's message when it fails.
struct Operation {
  const char* name;
  std::function<VzoStatus(VzoFileSystem&)> run;
  const char* function;  // the library call, as the fake names it
  const char* call;      // the call as recorded, under ctx2
  const char* prefix;    // before the library's message when it fails
};

// The recorded calls show the arguments after conversion. For example, setPermission's 0640 is
// octal and is recorded in decimal as 416 (6*64 + 4*8). Reader and writer both go through the
// library's "open", so scripting "open" affects whichever of them runs next.
const Operation kOperations[] = {
    {"mkdir", [](VzoFileSystem& fs) { return fs.mkdir("/d", true); }, "mkdir",
     "mkdir(ctx2, /d, 1, 511, null)", "mkdir failed: "},
    {"remove", [](VzoFileSystem& fs) { return fs.remove("/d", false); }, "remove",
     "remove(ctx2, /d, 0, null)", "delete failed: "},
    {"exists", [](VzoFileSystem& fs) { return fs.exists("/d"); }, "exists",
     "exists(ctx2, /d, null)", "exists failed: "},
    {"getFileInfo",
     [](VzoFileSystem& fs) {
       // The record is local and thrown away; these table rows only look at the returned status.
       VzoFileInfo info;
       return fs.getFileInfo("/d", &info);
     },
     "getFileStatus", "getFileStatus(ctx2, /d, null)", "get status failed: "},
    {"listDir",
     [](VzoFileSystem& fs) {
       VzoListResult result;
       return fs.listDir("/d", true, &result);
     },
     "listDir", "listDir(ctx2, /d, 1, null)", "get children failed: "},
    {"getContentSummary",
     [](VzoFileSystem& fs) {
       VzoContentSummary summary;
       return fs.getContentSummary("/d", false, &summary);
     },
     "getContentSummary", "getContentSummary(ctx2, /d, 0, null)",
     "get content summary failed: "},
    {"setPermission", [](VzoFileSystem& fs) { return fs.setPermission("/d", 0640); },
     "setPermission", "setPermission(ctx2, /d, 416, null)", "setPermission failed: "},
    {"setOwner", [](VzoFileSystem& fs) { return fs.setOwner("/d", "u", ""); }, "setOwner",
     "setOwner(ctx2, /d, u, , null)", "setOwner failed: "},
    {"openReader",
     [](VzoFileSystem& fs) {
       VzoReaderPtr reader;
       return fs.openReader("/d", &reader);
     },
     "open", "open(ctx2, /d, 65536, 511, null)", "open file reader failed: "},
    {"openWriter",
     [](VzoFileSystem& fs) {
       VzoWriterPtr writer;
       return fs.openWriter("/d", &writer);
     },
     "open", "open(ctx2, /d, 3, 511, null)", "open file writer failed: "},
};

using MetadataTest = ConnectedTest;

// A VzoFileSystem that was never connected must refuse every operation without touching the
// library, as the empty call log at the end proves.
TEST_F(MetadataTest, EveryOperationNeedsAnInitialisedConnection) {
  VzoFileSystem fresh;
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    VzoStatus status = op.run(fresh);
    // exists wraps the init failure as an IOError instead of returning it. That gives code 3005
    // and a message of the form "code: <code> msg: <message>", as the status tests show.
    if (std::string(op.name) == "exists") {
      EXPECT_EQ(status.code(), 3005);
      EXPECT_EQ(status.errMsg(), "code: 1000 msg: init failed ");
    } else {
      EXPECT_EQ(status.code(), 1000);
      EXPECT_EQ(status.errMsg(), "init failed ");
    }
  }
  // rename is checked outside the table, and it returns the plain init failure like most
  // operations.
  VzoStatus rename = fresh.rename("/a", "/b");
  EXPECT_EQ(rename.code(), 1000);
  EXPECT_EQ(rename.errMsg(), "init failed ");
  EXPECT_EQ(fake::calls(), Calls{});
}

// Checks that each operation passes through the library's error code unchanged and only prefixes
// the library's message.
TEST_F(MetadataTest, LibraryFailureKeepsItsCodeAfterTheOperationsPrefix) {
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    // Reconnecting gives each operation a new store, so each one's context is again ctx2 and the
    // call log starts empty.
    reconnect();
    fake::script(op.function, fake::fails(3009, "boom"));
    VzoStatus status = op.run(*_fs);
    EXPECT_EQ(status.code(), 3009);
    EXPECT_EQ(status.errMsg(), std::string(op.prefix) + "boom");
    // One fresh context, freed before anything else happens.
    EXPECT_EQ(fake::calls(), onStore("ctx2", op.call));

    // A failure with no message leaves only the prefix. There is no reconnect before this second
    // run, so the call log is not checked.
    fake::script(op.function, fake::fails(3003, std::nullopt));
    status = op.run(*_fs);
    EXPECT_EQ(status.code(), 3003);
    EXPECT_EQ(status.errMsg(), op.prefix);
  }
}

// Here the library call succeeds but answers 0. The operation then reports its own failure, mostly
// IOError 3005, naming the path. For exists the failure is NotFound 3001, and for remove the
// message adds the recursive flag as 0 or 1.
TEST_F(MetadataTest, FalseAnswersAreTheOperationsOwnFailures) {
  const struct {
    std::function<VzoStatus(VzoFileSystem&)> run;
    int32_t code;
    std::string message;
  } cases[] = {
      {[](VzoFileSystem& fs) { return fs.mkdir("/d", false); }, 3005, "mkdir failed: /d"},
      {[](VzoFileSystem& fs) { return fs.remove("/d", true); }, 3005,
       "delete failed: /d recursive 1"},
      {[](VzoFileSystem& fs) { return fs.remove("/d", false); }, 3005,
       "delete failed: /d recursive 0"},
      {[](VzoFileSystem& fs) { return fs.exists("/d"); }, 3001, "/d doesn't exist."},
      {[](VzoFileSystem& fs) { return fs.setPermission("/d", 0); }, 3005,
       "setPermission failed: /d"},
      {[](VzoFileSystem& fs) { return fs.setOwner("/d", "u", "g"); }, 3005,
       "setOwner failed: /d"},
      {[](VzoFileSystem& fs) { return fs.rename("/d", "/e"); }, 3005,
       "rename failed, from /d to /e"},
  };
  // always gives a standing answer for every call, whereas script queues one answer per call.
  // Because exists always answers 0, rename finds no destination and goes straight to the
  // library's rename. That rename answers 0 too, which gives the "from ... to" failure.
  fake::always("exists", fake::returns(0));
  fake::always("mkdir", fake::returns(0));
  fake::always("remove", fake::returns(0));
  fake::always("setPermission", fake::returns(0));
  fake::always("setOwner", fake::returns(0));
  fake::always("rename", fake::returns(0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    VzoStatus status = c.run(*_fs);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.errMsg(), c.message);
  }
}

// Nothing is scripted here, so the fake's default answers must be ones these operations read as
// true.
TEST_F(MetadataTest, TrueAnswersAreSuccess) {
  EXPECT_TRUE(_fs->mkdir("/d", false).ok());
  EXPECT_TRUE(_fs->remove("/d", true).ok());
  EXPECT_TRUE(_fs->exists("/d").ok());
  EXPECT_TRUE(_fs->setPermission("/d", 0).ok());
  EXPECT_TRUE(_fs->setOwner("/d", "u", "g").ok());
}

// ---- getFileInfo ---------------------------------------------------------------

TEST_F(MetadataTest, FileInfoIsConvertedAfterTheContextIsFreedAndTheStatusFreed) {
  // Type 1 entries come back with a trailing slash, so "/d" becomes "/d/". The size becomes the
  // record's length.
  fake::FileStatusData data;
  data.path = "/d";
  data.type = 1;
  data.size = 4096;
  fake::script("getFileStatus", fake::hands(fake::makeFileStatus(data)));
  VzoFileInfo info;
  ASSERT_TRUE(_fs->getFileInfo("/d", &info).ok());
  EXPECT_EQ(info.path, "/d/");
  EXPECT_EQ(info.length, 4096);
  // The call context is freed before the status is read, and the status is freed last.
  EXPECT_LT(fake::position("freeHandleCtx(ctx2)"), fake::position("getFileStatusPath(st1)"));
  EXPECT_EQ(fake::calls().back(), "freeFileStatus(st1)");
}

// A not-found failure keeps code 3001, replaces the library's message with one naming the path,
// and leaves the caller's record unchanged.
TEST_F(MetadataTest, FileInfoNotFoundNamesThePathAndLeavesTheRecord) {
  fake::script("getFileStatus", fake::fails(3001, "no such entry"));
  VzoFileInfo info;
  info.path = "kept";
  VzoStatus status = _fs->getFileInfo("/gone", &info);
  EXPECT_EQ(status.code(), 3001);
  EXPECT_EQ(status.errMsg(), "cant not found /gone");
  EXPECT_EQ(info.path, "kept");
}

// The library fails but still hands over a status. That status must be freed without being read,
// so the accessor never appears (position gives -1) and length keeps its default of -1.
TEST_F(MetadataTest, StatusHandedOutWithAFailureIsFreedNotRead) {
  Answer failed = fake::fails(3009, "half");
  failed.handle = fake::makeFileStatus({});
  fake::script("getFileStatus", failed);
  VzoFileInfo info;
  EXPECT_EQ(_fs->getFileInfo("/d", &info).errMsg(), "get status failed: half");
  EXPECT_EQ(fake::position("getFileStatusPath"), -1);
  EXPECT_EQ(info.length, -1);
}

// ---- listDir and getContentSummary -----------------------------------------

TEST_F(MetadataTest, ListingAppendsSkipsNullEntriesAndTakesTheMarker) {
  // The existing entry stays first. The null entry is skipped, so 1 earlier + 2 read = 3. The type
  // 1 entry "/d/b" gains a slash, and the marker and truncated flag are taken from the listing.
  fake::script("listDir", fake::hands(fake::makeListing(
                              {listingEntry("/d/a", 2), nullptr, listingEntry("/d/b", 1)}, true, "next")));
  VzoListResult result;
  result.infos.resize(1);
  result.infos[0].path = "earlier";
  result.nextMarker = "old";
  ASSERT_TRUE(_fs->listDir("/d", false, &result).ok());
  ASSERT_EQ(result.infos.size(), 3u);
  EXPECT_EQ(result.infos[0].path, "earlier");
  EXPECT_EQ(result.infos[1].path, "/d/a");
  EXPECT_EQ(result.infos[2].path, "/d/b/");
  EXPECT_EQ(result.infos[2].perm, 0644);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.nextMarker, "next");
  // As with statuses, the context is freed before the listing is read, and the listing is freed
  // last.
  EXPECT_LT(fake::position("freeHandleCtx(ctx2)"), fake::position("getListDirResultSize(ls1)"));
  EXPECT_EQ(fake::calls().back(), "freeListDirResult(ls1)");
}

// An absent marker leaves nextMarker as it was, but truncated is always overwritten, here to
// false.
TEST_F(MetadataTest, ListingWithoutAMarkerKeepsTheOldOne) {
  fake::script("listDir", fake::hands(fake::makeListing({}, false, std::nullopt)));
  VzoListResult result;
  result.nextMarker = "old";
  result.truncated = true;
  ASSERT_TRUE(_fs->listDir("/d", false, &result).ok());
  EXPECT_EQ(result.nextMarker, "old");
  EXPECT_FALSE(result.truncated);
  EXPECT_TRUE(result.infos.empty());
}

// A failing call that still hands over a listing or summary appends no entries and fills no
// counts. The marker stays "old" and fileSize stays 0.
TEST_F(MetadataTest, FailedListingAndSummaryLeaveTheRecordsAndFreeWhatTheyWereHanded) {
  Answer listing = fake::fails(3009, "x");
  listing.handle = fake::makeListing({listingEntry("/d/a", 2)}, true, "m");
  fake::script("listDir", listing);
  VzoListResult result;
  result.nextMarker = "old";
  EXPECT_FALSE(_fs->listDir("/d", false, &result).ok());
  EXPECT_TRUE(result.infos.empty());
  EXPECT_EQ(result.nextMarker, "old");

  Answer summary = fake::fails(3009, "x");
  summary.handle = fake::makeSummary(1, 2, 3);
  fake::script("getContentSummary", summary);
  VzoContentSummary counts;
  EXPECT_FALSE(_fs->getContentSummary("/d", true, &counts).ok());
  EXPECT_EQ(counts.fileSize, 0);
}

// The three counts are copied from the summary after the context is freed, and the summary is
// freed last.
TEST_F(MetadataTest, SummaryTakesTheThreeCounts) {
  fake::script("getContentSummary", fake::hands(fake::makeSummary(100, 7, 3)));
  VzoContentSummary counts;
  ASSERT_TRUE(_fs->getContentSummary("/d", true, &counts).ok());
  EXPECT_EQ(counts.fileSize, 100);
  EXPECT_EQ(counts.fileCount, 7);
  EXPECT_EQ(counts.dirCount, 3);
  EXPECT_LT(fake::position("freeHandleCtx(ctx2)"),
            fake::position("getContentSummaryFileSize(sum1)"));
  EXPECT_EQ(fake::calls().back(), "freeContentSummary(sum1)");
}

// ---- rename ----------------------------------------------------------------------

TEST_F(MetadataTest, RenameRemovesAnExistingDestinationFirstOnlyWhenTheSourceIsAnother) {
  // Each case reconnects so its contexts start afresh. Contexts and status reads are then dropped
  // from the log so that only library operations are compared. The table's cases show the rule:
  // the destination is removed only when it exists and getFileStatus reports a different path for
  // it than for the source. "/d" and "/d/" count as the same, and so do "/d" and "/d/f". "/d" and
  // "/dd" do not, so "/dd" is removed. A failed removal stops the rename with 3006.
  for (const auto& c : rename_cases::kRenameCases) {
    SCOPED_TRACE(c.name);
    reconnect();
    c.script();
    VzoStatus status = _fs->rename(c.from, c.to);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.errMsg(), c.message);
    EXPECT_EQ(operationsWithoutContexts(), c.operations);
  }
}

// The source's status fails, so nothing is removed. The library's rename failure then keeps its
// code 3001 under the prefix "rename failed: ". This differs from the "from ... to" message given
// for a 0 answer.
TEST_F(MetadataTest, RenameReportsTheLibrarysAnswerWhenNothingWasRemoved) {
  fake::script("getFileStatus", fake::fails(3001, "no /a"));
  fake::script("rename", fake::fails(3001, "no such file: /a"));
  VzoStatus status = _fs->rename("/a", "/b");
  EXPECT_EQ(status.code(), 3001);
  EXPECT_EQ(status.errMsg(), "rename failed: no such file: /a");
  EXPECT_EQ(fake::position("remove("), -1);
}

// ---- Opening streams -----------------------------------------------------------

TEST_F(MetadataTest, FailedOpenLeavesTheCallersReaderAlone) {
  // The first open took ctx2, so the failed second open runs on ctx3. Only the open is recorded,
  // so the caller's first stream is neither closed nor replaced.
  VzoReaderPtr reader;
  ASSERT_TRUE(_fs->openReader("/first", &reader).ok());
  VzoReader* first = reader.get();
  fake::clearCalls();

  fake::script("open", fake::fails(3001, "no /second"));
  VzoStatus status = _fs->openReader("/second", &reader);
  EXPECT_EQ(status.code(), 3001);
  EXPECT_EQ(status.errMsg(), "open file reader failed: no /second");
  EXPECT_EQ(reader.get(), first);
  EXPECT_EQ(fake::calls(), onStore("ctx3", "open(ctx3, /second, 65536, 511, null)"));
}

// The new stream io2 is opened first. Only then is the old io1 closed on its own context and its
// IO context freed, and the pointer now names "/second".
TEST_F(MetadataTest, SuccessfulOpenClosesAndFreesTheCallersPreviousStream) {
  VzoWriterPtr writer;
  ASSERT_TRUE(_fs->openWriter("/first", &writer).ok());
  fake::clearCalls();
  ASSERT_TRUE(_fs->openWriter("/second", &writer).ok());
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"open(ctx3, /second, 3, 511, null) -> io2", "close(ctx4, null)",
                   "freeIOContext(io1)"}));
  std::string_view name;
  writer->name(&name);
  EXPECT_EQ(name, "/second");
}

// A 0 answer with no stream gives the operation's own 3005. A failure that does hand over a stream
// (io1) keeps the library's message, frees that stream last, and leaves the pointer null.
TEST_F(MetadataTest, OpenAnsweredWithoutAStreamOrWithAStreamAndAFailureOpensNothing) {
  VzoReaderPtr reader;
  fake::script("open", fake::returns(0));
  VzoStatus status = _fs->openReader("/f", &reader);
  EXPECT_EQ(status.code(), 3005);
  EXPECT_EQ(status.errMsg(), "open file reader failed: the library gave no stream for /f");
  EXPECT_EQ(reader, nullptr);

  fake::script("open", fake::fails(3009, "odd", 1));
  EXPECT_EQ(_fs->openReader("/f", &reader).errMsg(), "open file reader failed: odd");
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(fake::calls().back(), "freeIOContext(io1)");
}

}  // namespace
