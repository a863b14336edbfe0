// The typed configuration store: parsing, the lines on standard error, and
// the texts the setters store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "VzoConfig.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Reads key "k" holding value through one getter; returns what standard
// error received.
template <typename T>
std::string readBack(const std::string& value, T (VzoConfig::*getter)(const std::string&, T) const,
                     T def, T* out) {
  VzoConfig config;
  config.setString("k", value);
  // Capture starts only after setString, so the returned text is just what the getter printed. The
  // getter's value goes through *out because the return value is taken by the captured text.
  CaptureStderr();
  *out = (config.*getter)("k", def);
  return GetCapturedStderr();
}

// Every caller passes -1 as the default, so an expected -1 means the getter fell back to the
// default after complaining.
struct IntCase {
  std::string value;
  int64_t expected;
  std::string error;  // the line on standard error, empty for none
};

TEST(ConfigTest, Int64ParsesInBaseZero) {
  // Parsing uses base zero, so "0x10" gives 16 and "010" is octal and gives 8. A leading blank is
  // accepted but a trailing one is refused. The empty text gives 0 silently. "7\0x" gives 7
  // because parsing stops at the zero byte.
  const IntCase cases[] = {
      {"0x10", 16, ""},
      {"010", 8, ""},
      {" 42", 42, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"", 0, ""},
      {"42 ", -1, "Invalid int64_t type: 42 \n"},
      {"abc", -1, "Invalid int64_t type: abc\n"},
      {"9223372036854775808", -1, "Underflow/Overflow int64_t type: 9223372036854775808\n"},
      {std::string("7\0x", 3), 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int64_t got = 0;
    EXPECT_EQ(readBack<int64_t>(c.value, &VzoConfig::getInt64, -1, &got), c.error);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ConfigTest, Int32RefusesValuesOutsideItsRange) {
  // Both a value that fits int64 but not int32 and one beyond int64 report Underflow/Overflow. A
  // fraction such as "1.5" reports Invalid instead.
  const IntCase cases[] = {
      {"2147483647", INT32_MAX, ""},
      {"-2147483648", INT32_MIN, ""},
      {"0x7fffffff", INT32_MAX, ""},
      {"2147483648", -1, "Underflow/Overflow int32_t type: 2147483648\n"},
      {"-2147483649", -1, "Underflow/Overflow int32_t type: -2147483649\n"},
      {"99999999999999999999", -1, "Underflow/Overflow int32_t type: 99999999999999999999\n"},
      {"1.5", -1, "Invalid int32_t type: 1.5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t got = 0;
    EXPECT_EQ(readBack<int32_t>(c.value, &VzoConfig::getInt32, -1, &got), c.error);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ConfigTest, BoolAcceptsWordsInAnyCaseAndDigits) {
  const struct {
    std::string value;
    bool expected;
    std::string error;
  } cases[] = {
      {"TrUe", true, ""},     {"1", true, ""},
      {"FALSE", false, ""},   {"0", false, ""},
      {"yes", true, "Invalid bool type: yes\n"},
      {"2", true, "Invalid bool type: 2\n"},
      {" true", true, "Invalid bool type:  true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    bool got = false;
    EXPECT_EQ(readBack<bool>(c.value, &VzoConfig::getBool, true, &got), c.error);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ConfigTest, DoubleRefusesInfinitiesAndRangeErrors) {
  const struct {
    std::string value;
    double expected;
    bool complains;
  } cases[] = {
      {"-1.5", -1.5, false}, {"0.0", 0.0, false},  {"1e-300", 1e-300, false},
      {"0x1p3", 8.0, false}, {"inf", 9.0, true},   {"1e400", 9.0, true},
      {"1.5x", 9.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    double got = 0;
    std::string error = readBack<double>(c.value, &VzoConfig::getDouble, 9.0, &got);
    EXPECT_EQ(got, c.expected);
    if (c.complains) {
      EXPECT_NE(error.find(c.value), std::string::npos) << error;
      EXPECT_EQ(error.back(), '\n');
    } else {
      EXPECT_EQ(error, "");
    }
  }
  // NaN compares unequal to itself, so it cannot sit in the table. It is accepted silently and
  // checked with isnan.
  double nan = 0;
  EXPECT_EQ(readBack<double>("nan", &VzoConfig::getDouble, 9.0, &nan), "");
  EXPECT_TRUE(std::isnan(nan));
}

// For every getter, an absent key yields the caller's default, writes nothing to standard error,
// and does not create the key.
TEST(ConfigTest, MissingKeyGivesTheDefaultSilently) {
  VzoConfig config;
  CaptureStderr();
  EXPECT_EQ(config.getString("k", "d"), "d");
  EXPECT_EQ(config.getInt32("k", 5), 5);
  EXPECT_EQ(config.getInt64("k", 6), 6);
  EXPECT_EQ(config.getDouble("k", 7.5), 7.5);
  EXPECT_TRUE(config.getBool("k", true));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(config.contains("k"));
}

TEST(ConfigTest, SettersStoreText) {
  VzoConfig config;
  config.setInt32("i32", -5);
  config.setInt64("i64", INT64_MIN);
  config.setDouble("half", 0.5);
  config.setDouble("tiny", 0.0000001);
  config.setBool("yes", true);
  config.setBool("no", false);
  config.setString("s", std::string("a\0b", 3));
  config.setString("s", "replaced");
  // Doubles are stored with six decimals, so 0.0000001 becomes "0.000000" and reads back as 0.0.
  // Bools are stored as "1" or "0", which getInt32 then reads as integers. The second setString
  // replaces the first, and getAll comes back ordered by key.
  EXPECT_EQ(config.getAll(), (VzoConfig::Options{{"half", "0.500000"},
                                                 {"i32", "-5"},
                                                 {"i64", "-9223372036854775808"},
                                                 {"no", "0"},
                                                 {"s", "replaced"},
                                                 {"tiny", "0.000000"},
                                                 {"yes", "1"}}));
  EXPECT_EQ(config.getDouble("tiny", 1.0), 0.0);
  EXPECT_EQ(config.getInt32("yes", 0), 1);
  EXPECT_TRUE(config.contains("s"));
}

TEST(ConfigTest, KeysSortBytewiseWithPrefixesFirst) {
  VzoConfig config(VzoConfig::Options{{"ab", "2"}, {"a", "1"}, {"B", "0"}});
  config.setString("\xff", "3");
  std::string order;
  for (const auto& entry : config.getAll()) order += entry.second;
  // "B" (0x42) sorts before "a" and "ab", a prefix sorts before its extensions, and "\xff" sorts
  // last, so bytes compare as unsigned values.
  EXPECT_EQ(order, "0123");
}

TEST(ConfigTest, StringKeepsBytesAfterAZeroByteWhileParsingStopsThere) {
  VzoConfig config;
  config.setString("k", std::string("1\0junk", 6));
  EXPECT_EQ(config.getString("k", ""), std::string("1\0junk", 6));
  // getString keeps all six bytes, while getBool parses only up to the zero byte and sees "1".
  EXPECT_TRUE(config.getBool("k", false));
}

}  // namespace
