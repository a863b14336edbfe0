// The writer stream: writes, flushes, positions, and the closed state.
#include <functional>
#include <string_view>

#include "client_test.h"

namespace {

using Calls = std::vector<std::string>;

// Each write gets its own scripted answer. The empty view still reaches the library as a call with
// length 0, and the fake prints its bytes as nothing between the commas.
TEST_F(WriterTest, WriteHandsTheWholeViewToTheLibraryOnce) {
  fake::script("write", fake::returns(5));
  ASSERT_TRUE(_writer->write("hello").ok());
  fake::script("write", fake::returns(0));
  ASSERT_TRUE(_writer->write("").ok());
  EXPECT_EQ(fake::calls(), joined({onStream("ctx3", "write(ctx3, hello, 5, null)"),
                                   onStream("ctx4", "write(ctx4, , 0, null)")}));
}

// With 3 of 5 bytes accepted, the write is reported as failed, and the message gives the path and
// both counts.
TEST_F(WriterTest, WriteOfFewerBytesThanGivenIsAFailure) {
  fake::script("write", fake::returns(3));
  VzoStatus status = _writer->write("hello");
  EXPECT_EQ(status.code(), 3005);
  EXPECT_EQ(status.errMsg(), "write file failed: /w, wrote 3 of 5 bytes");
}

// Each case scripts one failure with code 3009 and message "full". The status keeps that code and
// puts the operation's prefix before the message. The writer must stay open afterwards.
TEST_F(WriterTest, LibraryFailuresCarryTheOperationsPrefix) {
  const struct {
    const char* function;
    std::function<VzoStatus(VzoWriter&)> run;
    const char* prefix;
  } cases[] = {
      {"write", [](VzoWriter& w) { return w.write("x"); }, "write file failed: "},
      {"flush", [](VzoWriter& w) { return w.flush(); }, "flush file failed: "},
      {"tell",
       [](VzoWriter& w) {
         int64_t offset = 0;
         return w.tell(&offset);
       },
       "tell file failed: "},
  };
  for (const auto& c : cases) {
    // Names the failing function in any assertion message from this pass of the loop.
    SCOPED_TRACE(c.function);
    fake::script(c.function, fake::fails(3009, "full"));
    VzoStatus status = c.run(*_writer);
    EXPECT_EQ(status.code(), 3009);
    EXPECT_EQ(status.errMsg(), std::string(c.prefix) + "full");
    EXPECT_FALSE(_writer->closed());
  }
  // No scripted answer is left, so flush gets the fake's default success; this shows the failures
  // left the writer usable.
  EXPECT_TRUE(_writer->flush().ok());
}

TEST_F(WriterTest, ClosedWriterRefusesEverythingWithoutCallingTheLibrary) {
  ASSERT_TRUE(_writer->close().ok());
  EXPECT_TRUE(_writer->closed());
  // Clears the calls made by close, so the final check sees only calls made after the writer was
  // closed.
  fake::clearCalls();
  int64_t offset = 5;
  // A braced list evaluates its elements left to right, so the writer is asked in the order
  // written, including a second close.
  for (VzoStatus status : {_writer->write("x"), _writer->flush(), _writer->tell(&offset),
                           _writer->close()}) {
    EXPECT_EQ(status.code(), 3005);
    EXPECT_EQ(status.errMsg(), "Already closed.");
  }
  // The refused tell must not write through its out-parameter.
  EXPECT_EQ(offset, 5);
  std::string_view name;
  ASSERT_TRUE(_writer->name(&name).ok());
  EXPECT_EQ(name, "/w");
  EXPECT_EQ(fake::calls(), Calls{});
}

}  // namespace
