// The reader stream: the read loops, vector reads, positioning, closing.
#include <climits>
#include <cstdint>
#include <string_view>

#include "VorzoReader.h"
#include "client_test.h"

namespace {

using Calls = std::vector<std::string>;
using fake::Answer;

// A zero-byte read points the view at the caller's buffer with size 0 and never calls the library.
TEST_F(ReaderTest, ReadOfNothingCallsNothing) {
  ASSERT_TRUE(_reader->read(0, &_view, _scratch).ok());
  EXPECT_EQ(_view.data(), _scratch);
  EXPECT_EQ(_view.size(), 0u);
  EXPECT_EQ(fake::calls(), Calls{});
}

// After the first answer gives 4 bytes, the loop asks for the remaining 12 (16 - 4) at scratch+4,
// each call on a new context.
TEST_F(ReaderTest, ReadGoesOnAfterShortAnswersUntilItHasAll) {
  fake::script("read", fake::delivers("abcd"));
  fake::script("read", fake::delivers("efghijklmnop"));
  ASSERT_TRUE(_reader->read(16, &_view, _scratch).ok());
  EXPECT_EQ(_view.data(), _scratch);
  EXPECT_EQ(_view, "abcdefghijklmnop");
  EXPECT_EQ(fake::calls(), joined({onStream("ctx3", "read(ctx3, scratch, 16, null)"),
                                   onStream("ctx4", "read(ctx4, scratch+4, 12, null)")}));
}

// -1 ends the read as end of file with code 3005. The view still covers the bytes gathered in the
// caller's buffer, here 10, or 0 when nothing was read.
TEST_F(ReaderTest, EndOfFileReturnsTheBytesReadWithItsOwnStatus) {
  fake::script("read", fake::delivers("0123456789"));
  fake::script("read", fake::returns(-1));
  VzoStatus status = _reader->read(16, &_view, _scratch);
  EXPECT_EQ(status.code(), 3005);
  EXPECT_EQ(status.errMsg(), "EOF reached, 10 bytes were read out of 16 bytes requested.");
  EXPECT_EQ(_view, "0123456789");
  EXPECT_EQ(_view.data(), _scratch);

  fake::script("read", fake::returns(-1));
  status = _reader->read(16, &_view, _scratch);
  EXPECT_EQ(status.errMsg(), "EOF reached, 0 bytes were read out of 16 bytes requested.");
  EXPECT_EQ(_view.size(), 0u);
  EXPECT_EQ(_view.data(), _scratch);
}

// A library failure keeps code 3009, names the 12 bytes still wanted and the count -1, and does
// not update the view.
TEST_F(ReaderTest, LibraryErrorNamesWhatWasStillWantedAndLeavesTheView) {
  fake::script("read", fake::delivers("abcd"));
  fake::script("read", fake::fails(3009, "disk gone", -1));
  VzoStatus status = _reader->read(16, &_view, _scratch);
  EXPECT_EQ(status.code(), 3009);
  EXPECT_EQ(status.errMsg(), "failed to read /f size 12 readed -1, errmsg: disk gone");
  EXPECT_EQ(_view, untouched());
}

// Sizes are written unsigned, the library's counts signed. The fake writes
// nothing into the buffer for these answers.
TEST_F(ReaderTest, SizesAreWrittenUnsignedAndCountsSigned) {
  // SIZE_MAX is printed unsigned, 18446744073709551615 on a 64-bit size_t. A plain -4 answer with
  // no error gives the generic "Failed to read" message instead of EOF.
  const size_t huge = SIZE_MAX;
  fake::script("read", fake::fails(3009, "x", -3));
  EXPECT_EQ(_reader->read(huge, &_view, _scratch).errMsg(),
            "failed to read /f size 18446744073709551615 readed -3, errmsg: x");
  fake::script("read", fake::returns(-1));
  EXPECT_EQ(_reader->read(huge, &_view, _scratch).errMsg(),
            "EOF reached, 0 bytes were read out of 18446744073709551615 bytes requested.");
  fake::script("read", fake::returns(-4));
  EXPECT_EQ(_reader->read(huge, &_view, _scratch).errMsg(),
            "Failed to read, /f, expect read 18446744073709551615 bytes, but 0 bytes readed, "
            "last read -4 bytes");
}

// Answers the library may not give: a negative count other than -1, a count
// beyond what was asked, and 0 bytes again and again. Each ends the read
// with a failure that is not the end of the file, no byte written past the
// buffer and no further library call.
TEST_F(ReaderTest, ImpossibleAnswersEndTheReadWithAFailure) {
  // After "abcd" only 12 bytes remain, so a claimed count of 13 exceeds the request, even though
  // the fake writes only 12 bytes.
  Answer tooMany = fake::delivers(std::string(12, 'z'));
  tooMany.value = 13;
  const struct {
    const char* name;
    Answer answer;
    std::string message;
  } cases[] = {
      {"negative count", fake::returns(-5),
       "Failed to read, /f, expect read 16 bytes, but 4 bytes readed, last read -5 bytes"},
      {"count beyond the request", tooMany,
       "Failed to read, /f, expect read 16 bytes, but 4 bytes readed, last read 13 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::clearCalls();
    fake::script("read", fake::delivers("abcd"));
    fake::script("read", c.answer);
    VzoStatus status = _reader->read(16, &_view, _scratch);
    EXPECT_EQ(status.code(), 3005);
    EXPECT_EQ(status.errMsg(), c.message);
    EXPECT_EQ(_view, "abcd");
    EXPECT_TRUE(guardIntact());
    // Two calls remain once contexts are dropped: the "abcd" read and the impossible answer. No
    // retry follows.
    EXPECT_EQ(withoutContexts(fake::calls()).size(), 2u);
  }
}

// One call delivers "abcd", then kMaxEmptyReads calls in a row give 0 before the read fails. The
// failure is not reported as end of file.
TEST_F(ReaderTest, ReadGivesUpAfterARunOfEmptyAnswers) {
  fake::script("read", fake::delivers("abcd"));
  fake::always("read", fake::returns(0));
  VzoStatus status = _reader->read(16, &_view, _scratch);
  EXPECT_EQ(status.code(), 3005);
  EXPECT_EQ(status.errMsg(),
            "Failed to read, /f, expect read 16 bytes, but 4 bytes readed, the last 16 reads "
            "gave 0 bytes");
  EXPECT_EQ(status.errMsg().find("EOF"), std::string::npos);
  EXPECT_EQ(_view, "abcd");
  EXPECT_EQ(withoutContexts(fake::calls()).size(), 1u + VorzoReader::kMaxEmptyReads);
}

// Each round queues kMaxEmptyReads - 1 zero answers, one short of the limit, followed by data that
// resets the run. The read therefore completes with "a" plus 15 more bytes, 16 in all.
TEST_F(ReaderTest, EmptyAnswersCountOnlyInARow) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i < VorzoReader::kMaxEmptyReads; ++i) fake::script("read", fake::returns(0));
    fake::script("read", fake::delivers(round == 0 ? "a" : "bcdefghijklmnop"));
  }
  ASSERT_TRUE(_reader->read(16, &_view, _scratch).ok());
  EXPECT_EQ(_view, "abcdefghijklmnop");
}

// The second call continues at offset 100 + 8 = 108 and asks for the remaining 8 bytes at
// scratch+8.
TEST_F(ReaderTest, PreadContinuesAtTheOffsetPlusWhatItHas) {
  fake::script("pread", fake::delivers("01234567"));
  fake::script("pread", fake::delivers("89abcdef"));
  ASSERT_TRUE(_reader->pread(100, 16, &_view, _scratch).ok());
  EXPECT_EQ(_view, "0123456789abcdef");
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"pread(ctx3, scratch, 16, 100, null)", "pread(ctx4, scratch+8, 8, 108, null)"}));
}

// The failure names the offset reached (108) and the remaining size (8), and does not update the
// view. End of file keeps the 8 bytes read, as in read.
TEST_F(ReaderTest, PreadEndsLikeRead) {
  fake::script("pread", fake::delivers("01234567"));
  fake::script("pread", fake::fails(3009, "gone", -1));
  VzoStatus status = _reader->pread(100, 16, &_view, _scratch);
  EXPECT_EQ(status.code(), 3009);
  EXPECT_EQ(status.errMsg(), "failed to read /f offset 108 size 8 readed -1, errmsg: gone");
  EXPECT_EQ(_view, untouched());

  fake::script("pread", fake::delivers("01234567"));
  fake::script("pread", fake::returns(-1));
  status = _reader->pread(100, 16, &_view, _scratch);
  EXPECT_EQ(status.errMsg(), "EOF reached, 8 bytes were read out of 16 bytes requested.");
  EXPECT_EQ(_view, "01234567");

  // The offset reached is written unsigned, the library's count signed.
  fake::script("pread", fake::fails(3004, "bad offset", -2));
  // An offset of -8, printed unsigned, is 2^64 - 8 = 18446744073709551608.
  status = _reader->pread(-8, 16, &_view, _scratch);
  EXPECT_EQ(status.errMsg(),
            "failed to read /f offset 18446744073709551608 size 16 readed -2, errmsg: bad offset");
}

// The range INT64_MAX - 16 plus 16 ends exactly at INT64_MAX and is accepted. INT64_MAX - 15 plus
// 16 overshoots by one, and so does length INT64_MAX + 1 from offset 0. Both are refused with 3005
// without a library call and without touching the view.
TEST_F(ReaderTest, PreadRefusesARangeBeyondTheLargestOffset) {
  fake::script("pread", fake::delivers(std::string(16, 'x')));
  EXPECT_TRUE(_reader->pread(INT64_MAX - 16, 16, &_view, _scratch).ok());
  fake::clearCalls();
  _view = untouched();

  for (auto [offset, n] : {std::pair<int64_t, size_t>{INT64_MAX - 15, 16},
                           {0, static_cast<size_t>(INT64_MAX) + 1}}) {
    VzoStatus status = _reader->pread(offset, n, &_view, _scratch);
    EXPECT_EQ(status.code(), 3005);
    EXPECT_EQ(status.errMsg().find("EOF"), std::string::npos) << status.errMsg();
    EXPECT_EQ(_view, untouched());
  }
  EXPECT_EQ(fake::calls(), Calls{});
}

// ---- preadv ------------------------------------------------------------------

TEST_F(ReaderTest, PreadvPassesThreeListsAndFreesThemAfterTheContext) {
  // The offsets list (longs1), the lengths list (longs2) and the buffers list are built in that
  // order. preadv receives them as buffers, lengths, offsets. After the context is freed, they are
  // freed in reverse order of creation.
  fake::script("preadv", fake::fails(3009, "bad range"));
  VzoStatus status = _reader->preadv({0, 100}, {4, 8}, {_scratch, _scratch + 4});
  EXPECT_EQ(status.code(), 3009);
  EXPECT_EQ(status.errMsg(), "failed to preadv /f ranges 2, errmsg: bad range");
  EXPECT_EQ(fake::calls(),
            (Calls{"createHandleCtx2(store1, io1) -> ctx3", "createLongs() -> longs1",
                   "appendLong(longs1, 0)", "appendLong(longs1, 100)", "createLongs() -> longs2",
                   "appendLong(longs2, 4)", "appendLong(longs2, 8)", "createFileBuffers() -> bufs1",
                   "appendFileBuffer(bufs1, scratch)", "appendFileBuffer(bufs1, scratch+4)",
                   "preadv(ctx3, bufs1, longs2, longs1, null)", "getHandleCtxErrorCode(ctx3)",
                   "getHandleCtxErrorMsg(ctx3)", "freeHandleCtx(ctx3)", "freeFileBuffers(bufs1)",
                   "freeLongs(longs2)", "freeLongs(longs1)"}));
  EXPECT_TRUE(_reader->preadv({0}, {4}, {_scratch}).ok());
}

// Lists of unequal length are refused before any library call. This includes an empty buffers list
// against one offset and one length.
TEST_F(ReaderTest, PreadvRefusesListsOfDifferentLengths) {
  VzoStatus status = _reader->preadv({0, 100}, {4}, {_scratch, _scratch + 4});
  EXPECT_EQ(status.code(), 3005);
  EXPECT_EQ(status.errMsg(),
            "failed to preadv /f, lists of different lengths: 2 offsets, 1 lengths, 2 buffers");
  EXPECT_FALSE(_reader->preadv({0}, {4}, {}).ok());
  EXPECT_EQ(fake::calls(), Calls{});
}

// ---- Length and seek -------------------------------------------------------------

TEST_F(ReaderTest, LengthQueryHandsOverTheLibrarysNumberEvenOnFailure) {
  // The library's number is written out even when the call fails, here -9. Each query gets a new
  // context: ctx3, ctx4, ctx5.
  int64_t number = 0;
  fake::script("getFileLength", fake::returns(42));
  ASSERT_TRUE(_reader->getFileLength(&number).ok());
  EXPECT_EQ(number, 42);
  fake::script("getFileLength", fake::fails(3009, "lost", -9));
  VzoStatus status = _reader->getFileLength(&number);
  EXPECT_EQ(status.code(), 3009);
  EXPECT_EQ(status.errMsg(), "get file length failed: lost");
  EXPECT_EQ(number, -9);

  fake::script("seek", fake::fails(3004, "negative"));
  EXPECT_EQ(_reader->seek(-1).errMsg(), "seek file failed: negative");
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"getFileLength(ctx3, null)", "getFileLength(ctx4, null)",
                   "seek(ctx5, -1, null)"}));
}

// Closing does not block later calls; seek still reaches the library on a new context and
// succeeds.
TEST_F(ReaderTest, ClosedReaderStillAsksTheLibrary) {
  ASSERT_TRUE(_reader->close().ok());
  EXPECT_TRUE(_reader->seek(0).ok());
  EXPECT_EQ(withoutContexts(fake::calls()), (Calls{"close(ctx3, null)", "seek(ctx4, 0, null)"}));
}

}  // namespace
