// Streams through the C interface: writing and reading back, positions, the
// end of the file, vector reads, refusals, and closing or freeing a stream
// while another thread is reading from it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace vzo_test {
namespace {

using StreamTest = StoreTest;

// Each byte is 'a' plus (i*7 + i/251) % 26. The i/251 term shifts the sequence every 251 bytes, so
// equal-length slices at different offsets differ. For example, i=0 gives 'a', i=1 gives 'h', and
// i=251 gives 1758 % 26 = 16, which is 'q'.
std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

// An open stream, freed at the end of the scope.
class Stream {
 public:
  // The open's code and message are stored here because the context is freed when the constructor
  // returns. A failed open leaves _stream null.
  Stream(VzoStore_t store, const char* path, int32_t flags) : _store(store) {
    Ctx ctx(store);
    _stream = vzo_open(ctx, path, flags, 0777, nullptr);
    _code = ctx.code();
    _message = ctx.message();
  }
  ~Stream() { vzo_freeIOContext(_stream); }
  operator VzoIOContext_t() const { return _stream; }
  int32_t code() const { return _code; }
  const std::string& message() const { return _message; }
  // The caller takes over the stream. The destructor then passes nullptr to vzo_freeIOContext.
  VzoIOContext_t release() { return std::exchange(_stream, nullptr); }

 private:
  VzoStore_t _store;
  VzoIOContext_t _stream = nullptr;
  int32_t _code = -1;
  std::string _message;
};

TEST_F(StreamTest, WrittenBytesReadBackWholeAtOffsetsAndAfterASeek) {
  VzoStore_t store = openStore();
  std::string data = pattern(100000);
  put(store, "/d/e/file.bin", data);  // parents are created
  EXPECT_EQ(readLocal("d/e/file.bin"), data);
  EXPECT_EQ(get(store, "d/e/file.bin"), data);

  Stream in(store, "d/e/file.bin", VZO_OPEN_READ);
  ASSERT_NE(in, nullptr) << in.message();
  std::vector<char> buffer(data.size() + 100);
  Ctx length(store, in);
  EXPECT_EQ(vzo_getFileLength(length, nullptr), 100000);
  Ctx pread(store, in);
  EXPECT_EQ(vzo_pread(pread, buffer.data(), 1000, 50000, nullptr), 1000);
  EXPECT_EQ(std::string(buffer.data(), 1000), data.substr(50000, 1000));
  Ctx seek(store, in);
  // 100000 bytes less 99990 leaves 10, so the 100-byte read below is short.
  EXPECT_EQ(vzo_seek(seek, 99990, nullptr), 99990);
  Ctx tell(store, in);
  EXPECT_EQ(vzo_tell(tell, nullptr), 99990) << "pread leaves the position alone";
  Ctx tail(store, in);
  EXPECT_EQ(vzo_read(tail, buffer.data(), 100, nullptr), 10) << "a short read, never 0";
  EXPECT_EQ(std::string(buffer.data(), 10), data.substr(99990));
  // Reading at the end gives -1 with code 0, and gives it again on a second try. A pread at offset
  // 100000, the file length, also gives -1.
  for (int i = 0; i < 2; ++i) {
    Ctx end(store, in);
    EXPECT_EQ(vzo_read(end, buffer.data(), 100, nullptr), -1);
    EXPECT_EQ(end.code(), 0);
  }
  Ctx pastEnd(store, in);
  EXPECT_EQ(vzo_pread(pastEnd, buffer.data(), 10, 100000, nullptr), -1);
  Ctx nothing(store, in);
  EXPECT_EQ(vzo_read(nothing, buffer.data(), 0, nullptr), 0);
  EXPECT_EQ(nothing.code(), 0);
}

TEST_F(StreamTest, OpeningForWritingTruncatesAndTellFollowsWrites) {
  VzoStore_t store = openStore();
  writeLocal("f", "a long old content");
  Stream out(store, "f", VZO_OPEN_WRITE);
  ASSERT_NE(out, nullptr) << out.message();
  EXPECT_EQ(readLocal("f"), "");
  Ctx write(store, out);
  EXPECT_EQ(vzo_write(write, "new", 3, nullptr), 3);
  Ctx empty(store, out);
  EXPECT_EQ(vzo_write(empty, "", 0, nullptr), 0);
  Ctx tell(store, out);
  EXPECT_EQ(vzo_tell(tell, nullptr), 3);
  Ctx flush(store, out);
  EXPECT_TRUE(vzo_flush(flush, nullptr));
  EXPECT_EQ(readLocal("f"), "new");
  Ctx length(store, out);
  EXPECT_EQ(vzo_getFileLength(length, nullptr), 3);
}

TEST_F(StreamTest, OpenRefusesWhatIsNotARegularFile) {
  VzoStore_t store = openStore();
  writeLocal("file", "x");
  mkdirLocal("dir");
  // Every failed open must leave the stream null, give the listed code, and give a message that
  // begins with "open ".
  struct Case {
    const char* path;
    int32_t flags;
    int32_t code;
  } cases[] = {
      {"missing", VZO_OPEN_READ, 3001}, {"dir", VZO_OPEN_READ, 3006},
      {"dir", VZO_OPEN_WRITE, 3006},    {"/", VZO_OPEN_READ, 3006},
      {"file/x", VZO_OPEN_WRITE, 3006}, {"file", 0x2, 3004},
      {"../x", VZO_OPEN_WRITE, 3004},
  };
  for (const Case& c : cases) {
    Stream stream(store, c.path, c.flags);
    EXPECT_EQ(stream, nullptr) << c.path;
    EXPECT_EQ(stream.code(), c.code) << c.path << ": " << stream.message();
    EXPECT_EQ(stream.message().find("open "), 0u) << stream.message();
  }
}

TEST_F(StreamTest, CallsOfTheWrongDirectionBadArgumentsAndCallsAfterCloseAreRefused) {
  VzoStore_t store = openStore();
  put(store, "f", "0123456789");
  Stream in(store, "f", VZO_OPEN_READ);
  Stream out(store, "g", VZO_OPEN_WRITE);
  char buffer[16];
  // Each refused call must return -2 and code 3004, and its message must not mention EOF.
  auto refused = [&](VzoIOContext_t stream, const std::function<int64_t(VzoHandleCtx_t)>& call,
                     const char* what) {
    Ctx ctx(store, stream);
    int64_t result = call(ctx);
    EXPECT_EQ(result, -2) << what;
    EXPECT_EQ(ctx.code(), 3004) << what << ": " << ctx.message();
    EXPECT_EQ(ctx.message().find("EOF"), std::string::npos);
  };
  refused(out, [&](VzoHandleCtx_t c) { return vzo_read(c, buffer, 4, nullptr); }, "read a writer");
  refused(in, [&](VzoHandleCtx_t c) { return vzo_write(c, "x", 1, nullptr); }, "write a reader");
  refused(in, [&](VzoHandleCtx_t c) { return vzo_seek(c, -1, nullptr); }, "seek before 0");
  refused(in, [&](VzoHandleCtx_t c) { return vzo_pread(c, buffer, 4, -5, nullptr); },
          "negative offset");
  // INT64_MAX - 3 plus a size of 16 goes past the largest int64.
  refused(in, [&](VzoHandleCtx_t c) { return vzo_pread(c, buffer, 16, INT64_MAX - 3, nullptr); },
          "offset plus size overflows");
  refused(in, [&](VzoHandleCtx_t c) { return vzo_read(c, nullptr, 4, nullptr); }, "no buffer");
  refused(nullptr, [&](VzoHandleCtx_t c) { return vzo_tell(c, nullptr); }, "no stream");

  // Closing twice succeeds. After the close, read, tell and length are refused, and flush returns
  // false with code 3004.
  Ctx close(store, in);
  EXPECT_TRUE(vzo_close(close, nullptr));
  Ctx again(store, in);
  EXPECT_TRUE(vzo_close(again, nullptr)) << "closing twice is harmless";
  refused(in, [&](VzoHandleCtx_t c) { return vzo_read(c, buffer, 4, nullptr); }, "read closed");
  refused(in, [&](VzoHandleCtx_t c) { return vzo_tell(c, nullptr); }, "tell closed");
  refused(in, [&](VzoHandleCtx_t c) { return vzo_getFileLength(c, nullptr); }, "length closed");
  Ctx flush(store, in);
  EXPECT_FALSE(vzo_flush(flush, nullptr));
  EXPECT_EQ(flush.code(), 3004);
}

TEST_F(StreamTest, PreadvFillsEveryRangeAndRefusesBadLists) {
  VzoStore_t store = openStore();
  std::string data = pattern(5000);
  put(store, "f", data);
  Stream in(store, "f", VZO_OPEN_READ);
  std::vector<char> a(100), b(1), c(4000);
  // The three lists are built from the vectors, passed to one preadv call on the shared stream,
  // and freed after it. The context's code is returned through *code.
  auto run = [&](std::vector<int64_t> offsets, std::vector<int64_t> lengths,
                 std::vector<char*> buffers, int32_t* code) {
    VzoLongs_t offsetList = vzo_createLongs();
    VzoLongs_t lengthList = vzo_createLongs();
    VzoFileBuffers_t bufferList = vzo_createFileBuffers();
    for (int64_t o : offsets) vzo_appendLong(offsetList, o);
    for (int64_t l : lengths) vzo_appendLong(lengthList, l);
    for (char* p : buffers) vzo_appendFileBuffer(bufferList, p);
    EXPECT_EQ(vzo_getLongsSize(offsetList), static_cast<int64_t>(offsets.size()));
    EXPECT_EQ(vzo_getFileBuffersSize(bufferList), static_cast<int64_t>(buffers.size()));
    Ctx ctx(store, in);
    int64_t total = vzo_preadv(ctx, bufferList, lengthList, offsetList, nullptr);
    *code = ctx.code();
    vzo_freeFileBuffers(bufferList);
    vzo_freeLongs(lengthList);
    vzo_freeLongs(offsetList);
    return total;
  };
  int32_t code = -1;
  // The ranges are out of order, and 4900..5000 lies inside 1000..5000. The total is 100 + 1 +
  // 4000 = 4101.
  EXPECT_EQ(run({4900, 0, 1000}, {100, 1, 4000}, {a.data(), b.data(), c.data()}, &code), 4101);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::string(a.data(), 100), data.substr(4900));
  EXPECT_EQ(b[0], data[0]);
  EXPECT_EQ(std::string(c.data(), 4000), data.substr(1000, 4000));

  // Two offsets and two lengths are given, but only one buffer.
  EXPECT_EQ(run({0, 10}, {1, 1}, {a.data()}, &code), -2);
  EXPECT_EQ(code, 3004) << "lists of different lengths";
  // 4950 + 100 = 5050, which goes past the 5000-byte file.
  EXPECT_EQ(run({4950}, {100}, {a.data()}, &code), -2);
  EXPECT_EQ(code, 3004) << "a range past the end of the file";
  EXPECT_EQ(run({0}, {-1}, {a.data()}, &code), -2);
  EXPECT_EQ(code, 3004) << "a negative length";
}

// A read held inside the library (by an injected delay) while another thread
// closes or frees the stream. The descriptor must stay open under the read:
// the read delivers the file's bytes, and a descriptor number freed too early
// would be reused by the file opened meanwhile.
TEST_F(StreamTest, CloseOrFreeFromAnotherThreadWaitsForTheReadInFlight) {
  // The close case runs first, then the free case. Each gets up to five attempts to catch the read
  // while it is held inside the library.
  VzoStore_t store = openStore({{"vzo.test.delay.read", "300"}});
  std::string data = pattern(1 << 20);
  put(store, "big", data);
  for (bool freeIt : {false, true}) {
    bool exercised = false;
    for (int attempt = 0; attempt < 5 && !exercised; ++attempt) {
      Stream in(store, "big", VZO_OPEN_READ);
      std::vector<char> buffer(data.size());
      std::atomic<bool> started{false};
      std::atomic<bool> done{false};
      int64_t count = 0;
      int32_t code = -1;
      std::thread reader([&] {
        Ctx ctx(store, in);
        started = true;
        count = vzo_read(ctx, buffer.data(), buffer.size(), nullptr);
        code = ctx.code();
        done = true;
      });
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      bool inFlight = !done;
      if (freeIt) {
        // The read in flight still has most of its 300 ms delay ahead: a free
        // that waits for it cannot return sooner. (Whether the reader thread
        // has stored its result by then is up to the scheduler.)
        auto start = std::chrono::steady_clock::now();
        vzo_freeIOContext(in.release());
        if (inFlight) {
          EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100))
              << "free returns only after the read";
        }
      } else {
        Ctx close(store, in);
        EXPECT_TRUE(vzo_close(close, nullptr));
        // For close, the attempt only counts if the read is still unfinished after close has
        // returned.
        inFlight = inFlight && !done;
      }
      // If the descriptor number had been released early, this open could take it, and the held
      // read would then see the other file's bytes.
      Stream other(store, "other", VZO_OPEN_WRITE);
      reader.join();
      // A 3004 result means the close reached the stream before the read, so the attempt is
      // repeated.
      if (!inFlight || code == 3004) continue;  // the close came first: try again
      exercised = true;
      ASSERT_EQ(code, 0);
      ASSERT_EQ(count, static_cast<int64_t>(data.size()));
      EXPECT_TRUE(std::memcmp(buffer.data(), data.data(), data.size()) == 0);
      // After close, the stream handle still exists and refuses reads with -2. After free it is
      // gone, so this check is only made for close.
      if (!freeIt) {
        Ctx after(store, in);
        EXPECT_EQ(vzo_read(after, buffer.data(), 1, nullptr), -2);
        EXPECT_EQ(after.code(), 3004);
      }
    }
    EXPECT_TRUE(exercised) << (freeIt ? "free" : "close") << " never met a read in flight";
  }
}

TEST_F(StreamTest, ManyThreadsReadOneStreamAtOffsets) {
  VzoStore_t store = openStore();
  std::string data = pattern(1 << 18);
  put(store, "f", data);
  Stream in(store, "f", VZO_OPEN_READ);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      char buffer[4096];
      for (int i = 0; i < 300; ++i) {
        // The offset is taken modulo 262144 - 4096 = 258048, so every 4096-byte range stays inside
        // the file. For example, t=1 and i=1 give 7919 + 104729 = 112648.
        int64_t offset = (static_cast<int64_t>(t) * 7919 + i * 104729) % (data.size() - 4096);
        Ctx ctx(store, in);
        int64_t count = vzo_pread(ctx, buffer, sizeof buffer, offset, nullptr);
        // Failures from any thread are counted in the atomic, and the count is checked only after
        // every thread has joined.
        if (count != 4096 || std::memcmp(buffer, data.data() + offset, 4096) != 0) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vzo_test
