// Every test of the client-layer binary, whatever its fixture, starts with a
// fresh fake and fails if the fake noticed a problem by the time the test is
// over: after its fixture is gone, so that what a fixture's destructor frees
// (or frees twice) counts too. FakeTest checks the same at its TearDown,
// where a failure names the test's own line; this catches what comes later
// and the tests without a FakeTest fixture.
#include <gtest/gtest.h>

#include "fake/fake_vzo.h"

namespace {

class FakeChecker : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { fake::reset(); }

  // Listeners hear the end of a test in reverse order, so this runs before
  // the result is printed, and a failure added here is the test's own.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (test.result()->Failed()) return;  // already failed, FakeTest's report included
    std::string problems = fake::problems();
    if (!problems.empty()) ADD_FAILURE() << "the fake library noticed:\n" << problems;
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FakeChecker);
  return true;
}();

}  // namespace
