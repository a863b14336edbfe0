// What readers and writers do alike: name, position, closing, destruction.
#include <string_view>

#include "client_test.h"

namespace {

using Calls = std::vector<std::string>;

// The reader and writer overloads let each typed test open the stream kind it is instantiated
// with.
VzoStatus open(VzoFileSystem& fs, const std::string& path, VzoReaderPtr* stream) {
  return fs.openReader(path, stream);
}

VzoStatus open(VzoFileSystem& fs, const std::string& path, VzoWriterPtr* stream) {
  return fs.openWriter(path, stream);
}

// A stream of "/s" on io1 (opened with ctx2; a test's contexts start at ctx3).
template <typename StreamPtr>
class StreamTest : public ConnectedTest {
 protected:
  // After "/s" is opened, the log is cleared, so each test sees only its own calls, starting at
  // ctx3.
  void SetUp() override {
    ConnectedTest::SetUp();
    ASSERT_TRUE(open(*_fs, "/s", &_stream).ok());
    fake::clearCalls();
  }
  // The stream is reset before the base TearDown, so its closing and freeing are recorded while
  // the connection from ConnectedTest still exists.
  void TearDown() override {
    _stream.reset();
    ConnectedTest::TearDown();
  }

  StreamPtr _stream;
};

using StreamKinds = ::testing::Types<VzoReaderPtr, VzoWriterPtr>;
// Every test below runs once for readers and once for writers.
TYPED_TEST_SUITE(StreamTest, StreamKinds);

// The name comes from the path given at open, with no library call.
TYPED_TEST(StreamTest, NameIsThePathItWasOpenedWith) {
  std::string_view name;
  ASSERT_TRUE(this->_stream->name(&name).ok());
  EXPECT_EQ(name, "/s");
  EXPECT_EQ(fake::calls(), Calls{});
}

// As with the reader's length, the library's number is written out even when tell fails, here -7.
TYPED_TEST(StreamTest, TellHandsOverTheLibrarysNumberEvenOnFailure) {
  int64_t offset = 0;
  fake::script("tell", fake::returns(42));
  ASSERT_TRUE(this->_stream->tell(&offset).ok());
  EXPECT_EQ(offset, 42);
  fake::script("tell", fake::fails(3009, "lost", -7));
  VzoStatus status = this->_stream->tell(&offset);
  EXPECT_EQ(status.code(), 3009);
  EXPECT_EQ(status.errMsg(), "tell file failed: lost");
  EXPECT_EQ(offset, -7);
  EXPECT_EQ(fake::calls(), joined({onStream("ctx3", "tell(ctx3, null)"),
                                   onStream("ctx4", "tell(ctx4, null)")}));
}

// A failed close leaves closed() false, so a second close calls the library again, succeeds, and
// marks the stream closed.
TYPED_TEST(StreamTest, FailedCloseLeavesItOpenForAnotherTry) {
  fake::script("close", fake::fails(3009, "busy"));
  VzoStatus status = this->_stream->close();
  EXPECT_EQ(status.code(), 3009);
  EXPECT_EQ(status.errMsg(), "close file failed: busy");
  EXPECT_FALSE(this->_stream->closed());
  EXPECT_TRUE(this->_stream->close().ok());
  EXPECT_TRUE(this->_stream->closed());
  EXPECT_EQ(fake::calls(), joined({onStream("ctx3", "close(ctx3, null)"),
                                   onStream("ctx4", "close(ctx4, null)")}));
}

// Destroying an open stream calls close on a new context and frees that context without reading
// the error code or message. The failure is therefore ignored, and then io1 is freed.
TYPED_TEST(StreamTest, DestructionClosesAnOpenStreamWithoutReadingTheOutcomeThenFreesIt) {
  fake::script("close", fake::fails(3009, "ignored"));
  this->_stream.reset();
  EXPECT_EQ(fake::calls(), (Calls{"createHandleCtx2(store1, io1) -> ctx3", "close(ctx3, null)",
                                  "freeHandleCtx(ctx3)", "freeIOContext(io1)"}));
}

// Once the stream is closed, destruction only frees its IO context.
TYPED_TEST(StreamTest, DestructionOfAClosedStreamOnlyFreesIt) {
  ASSERT_TRUE(this->_stream->close().ok());
  fake::clearCalls();
  this->_stream.reset();
  EXPECT_EQ(fake::calls(), Calls{"freeIOContext(io1)"});
}

}  // namespace
