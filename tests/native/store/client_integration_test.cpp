// The client layer over the stand-in store in a temporary directory: a
// small example of the whole path, the asynchronous operations against
// their synchronous twins, and tasks in flight.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "VzoFileSystem.h"
#include "store_fixture.h"

namespace {

// Writes a file under the store's root, directly.
using LocalFile = std::function<void(const std::string& relative, const std::string& content)>;

// A status and what came with it, comparable as text.
using Outcome = std::pair<std::string, std::string>;

// A status as "code message", so two statuses compare as one string and a failure shows both
// parts.
std::string show(const VzoStatus& status) {
  return std::to_string(status.code()) + " " + status.errMsg();
}

// Times are left out: the twins run on files made at different moments.
std::string show(const VzoFileInfo& info) {
  // Fields joined by spaces in a fixed order, type and perm in decimal.
  return info.path + " " + info.user + " " + info.group + " " + std::to_string(info.type) + " " +
         std::to_string(info.perm) + " " + std::to_string(info.length);
}

std::string show(const VzoListResult& listing) {
  // The marker comes last, after each entry followed by "; ".
  std::string text = listing.truncated ? "truncated " : "";
  for (const auto& info : listing.infos) text += show(info) + "; ";
  return text + listing.nextMarker;
}

std::string show(const VzoContentSummary& summary) {
  return std::to_string(summary.fileSize) + " " + std::to_string(summary.fileCount) + " " +
         std::to_string(summary.dirCount);
}

// Starts an asynchronous operation with a callback that keeps what it is
// given, waits for its task, and checks that the callback ran once.
template <typename Result>
std::pair<VzoStatus, Result> await(
    const std::function<VzoTaskPtr(std::function<void(const VzoStatus&, Result)>)>& start) {
  // Value-initialised, so a callback that never runs leaves a default status and result, and the
  // calls check below fails.
  std::pair<VzoStatus, Result> got{};
  int calls = 0;
  // The callback captures got and calls by reference; that holds because wait returns only after
  // the callback has run, which calls == 1 then confirms.
  VzoTaskPtr task = start([&](const VzoStatus& status, Result result) {
    got = {status, std::move(result)};
    ++calls;
  });
  EXPECT_NE(task, nullptr);
  if (task) {
    // The task's own wait must succeed even when the operation failed; the operation's status is
    // what the callback delivered.
    EXPECT_TRUE(task->wait().ok());
  }
  // Also 0 when no task was made, as the wait was skipped.
  EXPECT_EQ(calls, 1);
  return got;
}

// Status-only operations are run through the template with a dummy int result of 0, and only the
// status is returned.
VzoStatus await(const std::function<VzoTaskPtr(VzoStatusCallback)>& start) {
  return await<int>([&](std::function<void(const VzoStatus&, int)> keep) {
           return start([keep](const VzoStatus& status) { keep(status, 0); });
         })
      .first;
}

std::string myUserName() {
  // Falls back to the numeric user id when no passwd entry exists.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : std::to_string(::geteuid());
}

class ClientOverStoreTest : public vzo_test::StoreTest {
 protected:
  // Every test starts connected, with no configuration entries.
  void SetUp() override {
    StoreTest::SetUp();
    connect();
  }
  void TearDown() override {
    // The connection ends before the base fixture's teardown runs.
    _fs.destroy();
    StoreTest::TearDown();
  }

  // (Re)connects with these configuration entries.
  void connect(const VzoConfig::Options& options = {}) {
    // Ending any current connection first lets a test reconnect with other entries, handed over in
    // a shared VzoConfig.
    _fs.destroy();
    VzoStatus status = _fs.init("file://" + root(), "tester", std::make_shared<VzoConfig>(options));
    ASSERT_TRUE(status.ok()) << status.errMsg();
  }

  // Empties the store's root.
  void clear() {
    // Removes every entry below the root but keeps the root itself.
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      std::filesystem::remove_all(entry.path());
    }
  }

  // The whole store: every entry's path, type, size and permission bits.
  std::string state() {
    // A recursive listing of the root, used to compare the store after a synchronous case with the
    // store after its asynchronous twin.
    VzoListResult listing;
    EXPECT_TRUE(_fs.listDir("/", true, &listing).ok());
    std::string text;
    for (const auto& info : listing.infos) {
      text += info.path + " " + std::to_string(info.type) + " " + std::to_string(info.length) +
              " " + std::to_string(info.perm) + "; ";
    }
    return text;
  }

  void write(const std::string& path, const std::string& content) {
    VzoWriterPtr writer;
    ASSERT_TRUE(_fs.openWriter(path, &writer).ok());
    ASSERT_TRUE(writer->write(content).ok());
    ASSERT_TRUE(writer->close().ok());
  }

  VzoReaderPtr reader(const std::string& path) {
    VzoReaderPtr opened;
    VzoStatus status = _fs.openReader(path, &opened);
    // EXPECT rather than ASSERT, since ASSERT can only return from a function returning void; a
    // failed open hands back a null pointer.
    EXPECT_TRUE(status.ok()) << status.errMsg();
    return opened;
  }

  VzoFileSystem _fs;
};

// ---- The whole path, synchronously -------------------------------------------

TEST_F(ClientOverStoreTest, WritesReadsListsAndRemovesAFile) {
  {
    VzoWriterPtr writer;
    ASSERT_TRUE(_fs.openWriter("/dir/hello.txt", &writer).ok());
    ASSERT_TRUE(writer->write("hello, ").ok());
    ASSERT_TRUE(writer->write("world\n").ok());
    ASSERT_TRUE(writer->flush().ok());
    int64_t position = 0;
    ASSERT_TRUE(writer->tell(&position).ok());
    // 13 = the 7 bytes of "hello, " plus the 6 of "world\n".
    EXPECT_EQ(position, 13);
    ASSERT_TRUE(writer->close().ok());
  }
  VzoFileInfo info;
  ASSERT_TRUE(_fs.getFileInfo("dir/hello.txt", &info).ok());
  EXPECT_EQ(info.path, "/dir/hello.txt");
  EXPECT_EQ(info.type, 2);
  EXPECT_EQ(info.length, 13);

  VzoReaderPtr file = reader("/dir/hello.txt");
  ASSERT_NE(file, nullptr);
  char scratch[64];
  std::string_view view;
  // Asking for 64 from a 13-byte file answers 3005 with the message below, while the view still
  // holds the 13 bytes read.
  VzoStatus whole = file->read(sizeof scratch, &view, scratch);
  EXPECT_EQ(whole.code(), 3005);
  EXPECT_EQ(whole.errMsg(), "EOF reached, 13 bytes were read out of 64 bytes requested.");
  EXPECT_EQ(view, "hello, world\n");

  // Reads 5 bytes at offset 7, "world".
  ASSERT_TRUE(file->pread(7, 5, &view, scratch).ok());
  EXPECT_EQ(view, "world");
  ASSERT_TRUE(file->seek(7).ok());
  ASSERT_TRUE(file->read(5, &view, scratch).ok());
  EXPECT_EQ(view, "world");
  int64_t number = 0;
  ASSERT_TRUE(file->tell(&number).ok());
  // 12 = the seek's 7 plus the 5 bytes read.
  EXPECT_EQ(number, 12);
  ASSERT_TRUE(file->getFileLength(&number).ok());
  EXPECT_EQ(number, 13);
  ASSERT_TRUE(file->close().ok());
  file.reset();

  VzoListResult listing;
  ASSERT_TRUE(_fs.listDir("/dir", false, &listing).ok());
  ASSERT_EQ(listing.infos.size(), 1u);
  EXPECT_EQ(listing.infos[0].path, "/dir/hello.txt");

  ASSERT_TRUE(_fs.remove("/dir/hello.txt", false).ok());
  // After removal exists answers 3001 with a message naming the path, and the file is gone on disk
  // too.
  VzoStatus gone = _fs.exists("/dir/hello.txt");
  EXPECT_EQ(gone.code(), 3001);
  EXPECT_EQ(gone.errMsg(), "/dir/hello.txt doesn't exist.");
  EXPECT_FALSE(localExists("dir/hello.txt"));
}

TEST_F(ClientOverStoreTest, FailedRenamesLoseNoFile) {
  // The failed rename of a missing a must leave b's content unchanged.
  write("/b", "destination");
  VzoStatus missingSource = _fs.rename("/a", "/b");
  EXPECT_FALSE(missingSource.ok());
  EXPECT_EQ(readLocal("b"), "destination");

  // //./b names b itself, so renaming b onto it succeeds and keeps the content.
  EXPECT_TRUE(_fs.rename("/b", "//./b").ok());
  EXPECT_EQ(readLocal("b"), "destination");

  write("/a", "source");
  // An existing destination is replaced: b now holds the source's content and a is gone.
  ASSERT_TRUE(_fs.rename("/a", "/b").ok());
  EXPECT_EQ(readLocal("b"), "source");
  EXPECT_FALSE(localExists("a"));
}

// The store answers with 0 bytes, or with more bytes than asked, as told.
TEST_F(ClientOverStoreTest, ReadsGiveUpOnEmptyOrOversizedAnswers) {
  write("/f", "0123456789");
  char scratch[16];
  std::string_view view;

  // With this entry at 15 a 10-byte read still completes with all ten bytes.
  connect({{"vzo.test.read.zero", "15"}});
  ASSERT_TRUE(reader("/f")->read(10, &view, scratch).ok());
  EXPECT_EQ(view, "0123456789");

  connect({{"vzo.test.read.zero", "16"}});
  // With 16 the read gives up with 3005, and its message is not the end-of-file message.
  VzoStatus empty = reader("/f")->read(10, &view, scratch);
  EXPECT_EQ(empty.code(), 3005);
  EXPECT_EQ(empty.errMsg().find("EOF"), std::string::npos) << empty.errMsg();

  // The store delivers more than asked, 11 bytes for a 10-byte pread, which the message reports as
  // 0 bytes read and 11 last read.
  connect({{"vzo.test.read.extra", "1"}});
  VzoStatus oversized = reader("/f")->pread(0, 10, &view, scratch);
  EXPECT_EQ(oversized.errMsg(),
            "Failed to read, /f, expect read 10 bytes, but 0 bytes readed, last read 11 bytes");
}

// ---- Asynchronous operations against their twins ------------------------------

TEST_F(ClientOverStoreTest, MetadataOperationsCompleteLikeTheirSynchronousTwins) {
  const std::string me = myUserName();
  const LocalFile local = [this](const std::string& relative, const std::string& content) {
    writeLocal(relative, content);
  };
  const struct {
    const char* name;
    int32_t code;  // of the case's first status
    std::function<void(const LocalFile&)> setup;  // makes the local files of the case
    std::function<Outcome(VzoFileSystem&)> sync;
    std::function<Outcome(VzoFileSystem&)> async;
  } cases[] = {
      {"mkdir", 0, [](const LocalFile&) {},
       [](VzoFileSystem& fs) { return Outcome{show(fs.mkdir("/n/m", true)), ""}; },
       [](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.mkdirAsync("/n/m", true, cb); })), ""};
       }},
      {"mkdir over a file", 3002, [](const LocalFile& file) { file("f", "x"); },
       [](VzoFileSystem& fs) { return Outcome{show(fs.mkdir("/f", false)), ""}; },
       [](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.mkdirAsync("/f", false, cb); })), ""};
       }},
      {"remove a directory that is not empty", 3006,
       [](const LocalFile& file) { file("d/f", "x"); },
       [](VzoFileSystem& fs) { return Outcome{show(fs.remove("/d", false)), ""}; },
       [](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.removeAsync("/d", false, cb); })), ""};
       }},
      {"remove a tree", 0, [](const LocalFile& file) { file("d/f", "x"); },
       [](VzoFileSystem& fs) { return Outcome{show(fs.remove("/d", true)), ""}; },
       [](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.removeAsync("/d", true, cb); })), ""};
       }},
      {"rename onto an existing file", 0,
       [](const LocalFile& file) {
         file("a", "1");
         file("b", "22");
       },
       [](VzoFileSystem& fs) { return Outcome{show(fs.rename("/a", "/b")), ""}; },
       [](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.renameAsync("/a", "/b", cb); })), ""};
       }},
      {"rename a missing source", 3001, [](const LocalFile& file) { file("b", "22"); },
       [](VzoFileSystem& fs) { return Outcome{show(fs.rename("/a", "/b")), ""}; },
       [](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.renameAsync("/a", "/b", cb); })), ""};
       }},
      {"exists", 0, [](const LocalFile& file) { file("f", "x"); },
       [](VzoFileSystem& fs) { return Outcome{show(fs.exists("/f")), show(fs.exists("/g"))}; },
       [](VzoFileSystem& fs) {
         // The answer for the missing path /g goes into the outcome's second element.
         return Outcome{show(await([&](auto cb) { return fs.existsAsync("/f", cb); })),
                        show(await([&](auto cb) { return fs.existsAsync("/g", cb); }))};
       }},
      {"getFileInfo", 0, [](const LocalFile& file) { file("d/f", "xyz"); },
       [](VzoFileSystem& fs) {
         VzoFileInfo dir, missing;
         VzoStatus found = fs.getFileInfo("/d", &dir);
         // Both statuses are concatenated, then both infos, the missing one as whatever
         // getFileInfo left in it.
         return Outcome{show(found) + show(fs.getFileInfo("/g", &missing)),
                        show(dir) + show(missing)};
       },
       [](VzoFileSystem& fs) {
         using Info = std::shared_ptr<VzoFileInfo>;
         auto dir = await<Info>([&](auto cb) { return fs.getFileInfoAsync("/d", cb); });
         auto missing = await<Info>([&](auto cb) { return fs.getFileInfoAsync("/g", cb); });
         // The callback's info is dereferenced for the missing path as well, so the test expects a
         // result object there too, to match the synchronous twin's untouched info.
         return Outcome{show(dir.first) + show(missing.first),
                        show(*dir.second) + show(*missing.second)};
       }},
      {"listDir", 0,
       [](const LocalFile& file) {
         file("d/a", "1");
         // A nested file, so the recursive listing must reach d/e/b.
         file("d/e/b", "22");
       },
       [](VzoFileSystem& fs) {
         VzoListResult listing, missing;
         VzoStatus found = fs.listDir("/d", true, &listing);
         return Outcome{show(found) + show(fs.listDir("/g", false, &missing)),
                        show(listing) + show(missing)};
       },
       [](VzoFileSystem& fs) {
         using Listing = std::shared_ptr<VzoListResult>;
         auto listing = await<Listing>([&](auto cb) { return fs.listDirAsync("/d", true, cb); });
         auto missing = await<Listing>([&](auto cb) { return fs.listDirAsync("/g", false, cb); });
         return Outcome{show(listing.first) + show(missing.first),
                        show(*listing.second) + show(*missing.second)};
       }},
      {"getContentSummary", 0,
       [](const LocalFile& file) {
         file("d/a", "1");
         file("d/e/b", "22");
       },
       [](VzoFileSystem& fs) {
         VzoContentSummary summary;
         VzoStatus status = fs.getContentSummary("/d", true, &summary);
         return Outcome{show(status), show(summary)};
       },
       [](VzoFileSystem& fs) {
         auto summary = await<std::shared_ptr<VzoContentSummary>>(
             [&](auto cb) { return fs.getContentSummaryAsync("/d", true, cb); });
         return Outcome{show(summary.first), show(*summary.second)};
       }},
      {"setPermission", 0, [](const LocalFile& file) { file("f", "x"); },
       [](VzoFileSystem& fs) {
         // setPermission on the missing /g shows the failure status of both twins.
         return Outcome{show(fs.setPermission("/f", 0600)), show(fs.setPermission("/g", 0600))};
       },
       [](VzoFileSystem& fs) {
         // Wraps one asynchronous setPermission in await and returns its status text.
         auto start = [&](const char* path) {
           return show(await([&](auto cb) { return fs.setPermissionAsync(path, 0600, cb); }));
         };
         return Outcome{start("/f"), start("/g")};
       }},
      {"setOwner", 0, [](const LocalFile& file) { file("f", "x"); },
       [me](VzoFileSystem& fs) {
         return Outcome{show(fs.setOwner("/f", me, "")), show(fs.setOwner("/g", me, ""))};
       },
       [me](VzoFileSystem& fs) {
         return Outcome{show(await([&](auto cb) { return fs.setOwnerAsync("/f", me, "", cb); })),
                        show(await([&](auto cb) { return fs.setOwnerAsync("/g", me, "", cb); }))};
       }},
  };
  // Each case runs twice from the same local files: synchronously, with a snapshot of the store,
  // then after clearing and recreating them, asynchronously; outcome texts and final states must
  // both match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    c.setup(local);
    Outcome sync = c.sync(_fs);
    std::string afterSync = state();
    clear();
    c.setup(local);
    Outcome async = c.async(_fs);
    // Only the synchronous status's leading code, the text before the first space, is checked
    // against the case; the asynchronous status is bound to it by the equality below.
    EXPECT_EQ(sync.first.substr(0, sync.first.find(' ')), std::to_string(c.code)) << sync.first;
    EXPECT_EQ(async, sync);
    EXPECT_EQ(state(), afterSync);
  }
}

TEST_F(ClientOverStoreTest, StreamOperationsCompleteLikeTheirSynchronousTwins) {
  write("/f", "hello, world\n");
  // Two readers on the same file, so each twin has its own position and the reads advance them
  // alike.
  VzoReaderPtr syncReader = reader("/f");
  VzoReaderPtr asyncReader = reader("/f");
  char syncScratch[64];
  char asyncScratch[64];
  std::string_view syncView;
  std::string_view asyncView;
  // Runs one synchronous and one asynchronous read, each with its own scratch buffer, and compares
  // status text and view.
  auto compareRead = [&](const std::function<VzoStatus(VzoReader&, char*, std::string_view*)>& read,
                         const std::function<VzoTaskPtr(VzoReader&, char*, std::string_view*,
                                                        VzoStatusCallback)>& readAsync) {
    VzoStatus sync = read(*syncReader, syncScratch, &syncView);
    VzoStatus async =
        await([&](auto cb) { return readAsync(*asyncReader, asyncScratch, &asyncView, cb); });
    EXPECT_EQ(show(async), show(sync));
    EXPECT_EQ(asyncView, syncView);
  };
  // Sequential reads: a part, then past the end.
  for (size_t n : {5, 64}) {
    SCOPED_TRACE(n);
    // 5 bytes from the start, then 64 from position 5, which passes the end after 8 bytes and must
    // fail the same way on both.
    compareRead([n](VzoReader& r, char* s, std::string_view* v) { return r.read(n, v, s); },
                [n](VzoReader& r, char* s, std::string_view* v, VzoStatusCallback cb) {
                  return r.readAsync(n, v, s, cb);
                });
  }
  // Positional reads: inside the file and past its end.
  for (int64_t offset : {7, 20}) {
    // Offset 7 lies inside the 13-byte file, 20 beyond its end.
    SCOPED_TRACE(offset);
    compareRead(
        [offset](VzoReader& r, char* s, std::string_view* v) { return r.pread(offset, 5, v, s); },
        [offset](VzoReader& r, char* s, std::string_view* v, VzoStatusCallback cb) {
          return r.preadAsync(offset, 5, v, s, cb);
        });
  }
  char syncRanges[10];
  char asyncRanges[10];
  // Ranges of 5 bytes at 0 and at 7 land in the two halves of the buffer: "hello" and "world".
  EXPECT_TRUE(syncReader->preadv({0, 7}, {5, 5}, {syncRanges, syncRanges + 5}).ok());
  EXPECT_TRUE(await([&](auto cb) {
                return asyncReader->preadvAsync({0, 7}, {5, 5}, {asyncRanges, asyncRanges + 5}, cb);
              }).ok());
  EXPECT_EQ(std::string(asyncRanges, 10), std::string(syncRanges, 10));
  EXPECT_EQ(std::string(asyncRanges, 10), "helloworld");

  using Number = std::pair<VzoStatus, int64_t>;
  ASSERT_TRUE(syncReader->seek(7).ok());
  // The number the asynchronous seek delivers is not compared; only its status is.
  Number seek = await<int64_t>([&](auto cb) { return asyncReader->seekAsync(7, cb); });
  EXPECT_TRUE(seek.first.ok());
  int64_t syncNumber = 0;
  ASSERT_TRUE(syncReader->tell(&syncNumber).ok());
  Number tell = await<int64_t>([&](auto cb) { return asyncReader->tellAsync(cb); });
  EXPECT_TRUE(tell.first.ok());
  // Both positions were set to 7 by the seeks above.
  EXPECT_EQ(tell.second, syncNumber);
  ASSERT_TRUE(syncReader->getFileLength(&syncNumber).ok());
  Number length = await<int64_t>([&](auto cb) { return asyncReader->getFileLengthAsync(cb); });
  EXPECT_EQ(length.second, syncNumber);
  EXPECT_EQ(length.second, 13);

  EXPECT_TRUE(syncReader->close().ok());
  EXPECT_TRUE(await([&](auto cb) { return asyncReader->closeAsync(cb); }).ok());
  // closed reports true after the asynchronous close as well.
  EXPECT_TRUE(asyncReader->closed());
}

TEST_F(ClientOverStoreTest, WriterOperationsCompleteLikeTheirSynchronousTwins) {
  VzoWriterPtr syncWriter;
  VzoWriterPtr asyncWriter;
  ASSERT_TRUE(_fs.openWriter("/s", &syncWriter).ok());
  ASSERT_TRUE(_fs.openWriter("/a", &asyncWriter).ok());
  // The empty write in the middle must succeed on both and add nothing.
  for (std::string_view data : {"abc", "", "defg"}) {
    EXPECT_TRUE(syncWriter->write(data).ok());
    EXPECT_TRUE(await([&](auto cb) { return asyncWriter->writeAsync(data, cb); }).ok());
  }
  EXPECT_TRUE(syncWriter->flush().ok());
  EXPECT_TRUE(await([&](auto cb) { return asyncWriter->flushAsync(cb); }).ok());
  int64_t position = 0;
  EXPECT_TRUE(syncWriter->tell(&position).ok());
  auto tell = await<int64_t>([&](auto cb) { return asyncWriter->tellAsync(cb); });
  EXPECT_TRUE(tell.first.ok());
  EXPECT_EQ(tell.second, position);
  EXPECT_TRUE(syncWriter->close().ok());
  EXPECT_TRUE(await([&](auto cb) { return asyncWriter->closeAsync(cb); }).ok());
  EXPECT_TRUE(asyncWriter->closed());
  EXPECT_EQ(readLocal("a"), readLocal("s"));
  // "abc" + "" + "defg".
  EXPECT_EQ(readLocal("a"), "abcdefg");
}

TEST_F(ClientOverStoreTest, ReadContinuationFinishesShortDeliveries) {
  write("/f", "0123456789");
  // Each library read delivers at most 3 bytes, so the client must repeat it: 3+3+3+1 for the read
  // of 10, 3+3+2 for the pread of 8.
  connect({{"vzo.test.read.max", "3"}});
  VzoReaderPtr file = reader("/f");
  char scratch[10];
  std::string_view view;
  ASSERT_TRUE(await([&](auto cb) { return file->readAsync(10, &view, scratch, cb); }).ok());
  EXPECT_EQ(view, "0123456789");
  // The pread starts at 2 whatever position the read above left.
  ASSERT_TRUE(await([&](auto cb) { return file->preadAsync(2, 8, &view, scratch, cb); }).ok());
  EXPECT_EQ(view, "23456789");
}

// Reads of one reader from several threads run one after another: each gets
// a contiguous piece of the file, although every library read delivers one
// byte and is held a moment inside the library.
TEST_F(ClientOverStoreTest, ReadsOfOneReaderFromSeveralThreadsEachGetAContiguousPiece) {
  constexpr int kThreads = 4;
  constexpr size_t kPiece = 16;
  std::string content;
  // Characters '0'+i for i below 64 are distinct and increasing, so a piece shows where it came
  // from and sorting puts pieces in file order.
  for (size_t i = 0; i < kThreads * kPiece; ++i) content.push_back(static_cast<char>('0' + i));
  write("/f", content);
  // One byte per library read, each held a moment, widens the window in which reads from different
  // threads could interleave.
  connect({{"vzo.test.read.max", "1"}, {"vzo.test.delay.read", "1"}});
  VzoReaderPtr file = reader("/f");
  std::vector<std::string> pieces(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char scratch[kPiece];
      std::string_view view;
      EXPECT_TRUE(file->read(kPiece, &view, scratch).ok());
      pieces[t] = std::string(view);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(pieces.begin(), pieces.end());
  // After sorting, piece t must be exactly bytes t*16 to t*16+15; a piece mixing bytes of two
  // reads would not match.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(pieces[t], content.substr(t * kPiece, kPiece));
}

// ---- Tasks in flight ------------------------------------------------------------

// Holds every thread of the library's pool (it has at most four) in a
// completion until released; calls started afterwards stay queued.
class BusyPool {
 public:
  // Four existsAsync calls whose callbacks block on the gate, so with at most four pool threads
  // none is free afterwards.
  explicit BusyPool(VzoFileSystem& fs) {
    for (int i = 0; i < 4; ++i) {
      // The shared future is copied into each callback, so waiting needs nothing else from this
      // object.
      _tasks.push_back(fs.existsAsync("/", [gate = _gate](const VzoStatus&) { gate.wait(); }));
    }
  }
  ~BusyPool() { release(); }
  void release() {
    // The promise can be fulfilled only once, so a second release, such as the destructor's after
    // an explicit one, only waits.
    if (!_released) _open.set_value();
    _released = true;
    // Once all four tasks are done their callbacks have returned and the pool threads are free
    // again.
    for (auto& task : _tasks) task->wait();
  }

 private:
  std::promise<void> _open;
  // Declared after _open, so _open is constructed first and the future can be taken from it here.
  std::shared_future<void> _gate = _open.get_future().share();
  bool _released = false;
  std::vector<VzoTaskPtr> _tasks;
};

TEST_F(ClientOverStoreTest, ManyTasksInFlightEachCompleteOnce) {
  // File i holds i bytes of 'x', 0 to 15, so every result can be checked against its index.
  constexpr int kFiles = 16;
  for (int i = 0; i < kFiles; ++i) write("/f" + std::to_string(i), std::string(i, 'x'));
  std::vector<std::shared_ptr<VzoFileInfo>> infos(kFiles);
  std::vector<VzoStatus> existing(kFiles);
  std::vector<VzoReaderPtr> readers(kFiles);
  std::vector<std::string_view> views(kFiles);
  // Each buffer holds 16 bytes, enough for the largest read of 15.
  std::vector<std::vector<char>> buffers(kFiles, std::vector<char>(kFiles));
  std::vector<VzoStatus> reads(kFiles);
  // Callback counts in three blocks: getFileInfo at i, exists at 16+i, pread at 32+i.
  std::vector<int> calls(3 * kFiles, 0);
  std::vector<VzoTaskPtr> tasks;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "/f" + std::to_string(i);
    // Kept in readers so each reader stays alive until its pread has completed.
    readers[i] = reader(path);
    tasks.push_back(_fs.getFileInfoAsync(path, [&, i](const VzoStatus&, auto info) {
      infos[i] = info;
      ++calls[i];
    }));
    tasks.push_back(_fs.existsAsync(path, [&, i](const VzoStatus& status) {
      existing[i] = status;
      ++calls[kFiles + i];
    }));
    // File 0 gets a pread of 0 bytes, which must succeed with an empty view.
    tasks.push_back(readers[i]->preadAsync(0, i, &views[i], buffers[i].data(),
                                           [&, i](const VzoStatus& status) {
                                             reads[i] = status;
                                             ++calls[2 * kFiles + i];
                                           }));
  }
  // Every task is waited for before any result is read, as the callbacks write into the vectors
  // above.
  for (auto& task : tasks) EXPECT_TRUE(task->wait().ok());
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(infos[i]->length, i);
    EXPECT_TRUE(existing[i].ok());
    EXPECT_TRUE(reads[i].ok()) << reads[i].errMsg();
    EXPECT_EQ(views[i], std::string(i, 'x'));
  }
  EXPECT_EQ(calls, std::vector<int>(3 * kFiles, 1));
}

TEST_F(ClientOverStoreTest, CancelBeforeStartCompletesWithTheCancellation) {
  BusyPool busy(_fs);
  VzoStatus outcome;
  // Started while the busy pool holds every thread, so the mkdir is still queued when cancelled.
  VzoTaskPtr task = _fs.mkdirAsync("/never", false, [&](const VzoStatus& s) { outcome = s; });
  ASSERT_TRUE(task->cancel().ok());
  busy.release();
  ASSERT_TRUE(task->wait().ok());
  EXPECT_EQ(outcome.code(), 3007);
  // rfind from position 0 matches only at the start, so this checks that the message begins with
  // "mkdir failed: ".
  EXPECT_EQ(outcome.errMsg().rfind("mkdir failed: ", 0), 0u) << outcome.errMsg();
  EXPECT_FALSE(localExists("never"));
}

TEST_F(ClientOverStoreTest, WaitAfterCompletionReturnsAndNothingRunsTwice) {
  int calls = 0;
  VzoTaskPtr task = _fs.mkdirAsync("/d", false, [&](const VzoStatus& s) {
    EXPECT_TRUE(s.ok());
    ++calls;
  });
  EXPECT_TRUE(task->wait().ok());
  // The second wait returns at once.
  EXPECT_TRUE(task->wait().ok());
  // perform and cancel on a finished task both answer ok, and neither runs the callback again.
  EXPECT_TRUE(task->perform().ok());
  EXPECT_TRUE(task->cancel().ok());  // too late to cancel, and no error
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(localExists("d"));
}

TEST_F(ClientOverStoreTest, TaskFreedBeforeItsCallbackRan) {
  BusyPool busy(_fs);
  std::promise<VzoStatus> outcome;
  // The task handle is dropped at once; the queued callback must still run after release and fill
  // the promise.
  _fs.mkdirAsync("/later", false, [&](const VzoStatus& s) { outcome.set_value(s); }).reset();
  busy.release();
  // get blocks until the callback has run.
  EXPECT_TRUE(outcome.get_future().get().ok());
  EXPECT_TRUE(localExists("later"));
}

// ---- The connection ended under calls in flight ----------------------------------

// What the calls of one thread answered while the connection was ended and
// connected again on another thread. A call may work, or fail as on a
// connection never initialised (exists wraps that failure); anything else
// is noted as wrong.
struct Tally {
  int worked = 0;
  int ended = 0;
  std::vector<std::string> wrong;

  // A status counts as ended only if both code and message match; exists passes its own wrapped
  // pair.
  void take(const char* what, const VzoStatus& status, int32_t endedCode = 1000,
            const std::string& endedMessage = "init failed ") {
    if (status.ok()) {
      worked += 1;
    } else if (status.code() == endedCode && status.errMsg() == endedMessage) {
      ended += 1;
    } else {
      note(what, status);
    }
  }
  void note(const char* what, const VzoStatus& status) {
    // At most 8 wrong answers are kept per thread, so a failing run prints a bounded list.
    if (wrong.size() < 8) wrong.push_back(std::string(what) + ": " + show(status));
  }
};

// Threads call every kind of operation on one connection (a rename back and
// forth, lookups, a listing, a reader and a writer used to the end, an
// asynchronous lookup) while this thread ends the connection and connects
// it again, round after round. Each call works or fails as on a connection
// never initialised, and a stream, once open, works to its end. Under the
// sanitizers this shows that no call uses a store ended meanwhile.
TEST_F(ClientOverStoreTest, CallsInFlightWhileTheConnectionEndsAndBeginsAgain) {
  constexpr int kWorkers = 3;
  constexpr int kRounds = 400;
  const std::string content(4096, 'c');
  for (int w = 0; w < kWorkers; ++w) {
    // Each worker has its own directory with a file a to rename and a file r to read, so workers
    // never collide with each other, only with the connection ending.
    writeLocal("w" + std::to_string(w) + "/a", content);
    writeLocal("w" + std::to_string(w) + "/r", content);
  }
  std::atomic<bool> stop{false};
  std::vector<Tally> tallies(kWorkers);
  auto work = [&](int w) {
    Tally& tally = tallies[w];
    const std::string dir = "/w" + std::to_string(w);
    std::string from = dir + "/a";
    std::string to = dir + "/b";
    // One byte more than the file, so a full read must end with 3005 and the whole content.
    std::vector<char> scratch(content.size() + 1);
    while (!stop.load()) {
      VzoStatus renamed = _fs.rename(from, to);
      tally.take("rename", renamed);
      // from always names the file that exists, whether the rename worked or failed.
      if (renamed.ok()) std::swap(from, to);

      VzoFileInfo info;
      VzoStatus looked = _fs.getFileInfo(from, &info);
      tally.take("getFileInfo", looked);
      // A lookup that worked must report the full 4096 bytes.
      if (looked.ok() && info.length != static_cast<int64_t>(content.size())) {
        tally.note("getFileInfo's length", looked);
      }
      // exists reports the unconnected state as 3005, with the inner code and message in its text.
      tally.take("exists", _fs.exists(from), 3005, "code: 1000 msg: init failed ");
      VzoListResult listing;
      tally.take("listDir", _fs.listDir(dir, false, &listing));

      VzoReaderPtr reader;
      VzoStatus opened = _fs.openReader(dir + "/r", &reader);
      tally.take("openReader", opened);
      if (opened.ok()) {
        std::string_view view;
        VzoStatus read = reader->read(scratch.size(), &view, scratch.data());
        // Once open, a reader must read the whole file, whether or not the connection ended
        // meanwhile.
        if (read.code() != 3005 || view != content) tally.note("read", read);
        reader.reset();
      }
      VzoWriterPtr writer;
      VzoStatus created = _fs.openWriter(dir + "/w", &writer);
      tally.take("openWriter", created);
      // Once open, a writer must write and close without error.
      if (created.ok()) {
        VzoStatus written = writer->write(content);
        if (!written.ok()) tally.note("write", written);
        VzoStatus closed = writer->close();
        if (!closed.ok()) tally.note("close", closed);
      }
      VzoStatus delivered;
      VzoTaskPtr task = _fs.getFileInfoAsync(
          dir + "/r", [&](const VzoStatus& status, auto) { delivered = status; });
      // A null task means the start itself failed; a task that was made must complete with a
      // status that worked.
      if (task && (!task->wait().ok() || !delivered.ok())) {
        tally.note("getFileInfoAsync", delivered);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(work, w);
  for (int round = 0; round < kRounds; ++round) {
    // Short sleeps around destroy and init, so workers meet both the connected and the ended state
    // within each round.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    _fs.destroy();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    // Reconnected without a configuration.
    VzoStatus connected = _fs.init("file://" + root(), "tester", nullptr);
    EXPECT_TRUE(connected.ok()) << connected.errMsg();
  }
  // Workers stop only after the last reconnect, so they end against a live connection.
  stop = true;
  for (std::thread& thread : threads) thread.join();
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(tallies[w].wrong, std::vector<std::string>{});
    // Both sides of the race were reached.
    EXPECT_GT(tallies[w].worked, 0);
    EXPECT_GT(tallies[w].ended, 0);
  }
}

}  // namespace
