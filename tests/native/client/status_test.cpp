// Status values: codes, factories and how their messages are composed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VzoStatus.h"

namespace {

// Each part is streamed in order with no separator. Signed and unsigned integers keep their full
// digits, so -7, UINT64_MAX and INT64_MIN appear exactly.
TEST(StatusTest, MessagePartsAreStreamedWithoutSeparators) {
  const std::string text = "text";
  const char* cText = "c";
  const int32_t code = -7;
  const uint64_t size = UINT64_MAX;
  const int64_t count = INT64_MIN;
  EXPECT_EQ(VzoStatus::IOError(text, cText, code, size, count).errMsg(),
            "textc-718446744073709551615-9223372036854775808");
}

// Booleans are streamed as 1 or 0, not as words.
TEST(StatusTest, TruthValuesAreWrittenAsDigits) {
  EXPECT_EQ(VzoStatus::IOError(" recursive ", true).errMsg(), " recursive 1");
  EXPECT_EQ(VzoStatus::IOError(" recursive ", false).errMsg(), " recursive 0");
}

// A status part is written as "code: <code> msg: <message>", and the outer IOError gives the
// result its own code, 3005.
TEST(StatusTest, StatusPartIsItsCodeAndMessage) {
  VzoStatus wrapped = VzoStatus::IOError(VzoStatus::InitError());
  EXPECT_EQ(wrapped.code(), 3005);
  EXPECT_EQ(wrapped.errMsg(), "code: 1000 msg: init failed ");
}

// A null C string stops the composition, so every later part is dropped.
TEST(StatusTest, NullTextEndsTheMessage) {
  const char* none = nullptr;
  EXPECT_EQ(VzoStatus::IOError("before ", none, "after", 5).errMsg(), "before ");
  EXPECT_EQ(VzoStatus::InitError(none, "after").errMsg(), "init failed ");
}

// InitError always starts with "init failed ", and NotFound joins its parts. InternalError keeps
// the code it is given.
TEST(StatusTest, FactoriesGiveTheirCodes) {
  struct Case {
    VzoStatus status;
    int32_t code;
    std::string message;
  } cases[] = {
      {VzoStatus::OK(), 0, ""},
      {VzoStatus::InitError(), 1000, "init failed "},
      {VzoStatus::InitError("already inited"), 1000, "init failed already inited"},
      {VzoStatus::NotFound("/a", " doesn't exist."), 3001, "/a doesn't exist."},
      {VzoStatus::IOError("x"), 3005, "x"},
      {VzoStatus::InternalError(3001, "gone"), 3001, "gone"},
      {VzoStatus::InternalError(3009, "a", "b"), 3009, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.errMsg(), c.message);
    EXPECT_EQ(c.status.ok(), c.code == 0);
  }
}

// A default-constructed status matches OK in code, message and ok().
TEST(StatusTest, DefaultIsSuccessLikeOK) {
  VzoStatus made;
  EXPECT_TRUE(made.ok());
  EXPECT_EQ(made.code(), VzoStatus::OK().code());
  EXPECT_EQ(made.errMsg(), VzoStatus::OK().errMsg());
}

// A std::string keeps its embedded NUL, so all 3 bytes survive. A null C string gives an empty
// message.
TEST(StatusTest, ConstructorsTakeTextsOfBothKinds) {
  EXPECT_EQ(VzoStatus(3009, std::string("a\0b", 3)).errMsg(), std::string("a\0b", 3));
  EXPECT_EQ(VzoStatus(3009, "plain").errMsg(), "plain");
  EXPECT_EQ(VzoStatus(3009, static_cast<const char*>(nullptr)).errMsg(), "");
}

}  // namespace
