// FakeTest: a GoogleTest fixture over the fake storage library. It starts
// every test with a fresh fake and fails the test on any problem the fake
// noticed: a handle never freed or freed twice, a freed handle used, a
// scripted answer never used, an asynchronous call never completed.
// (every_test.cpp checks the same again once any test's fixture is gone.)
#ifndef VZO_TESTS_FAKE_TEST_H
#define VZO_TESTS_FAKE_TEST_H

#include <gtest/gtest.h>

#include "fake/fake_vzo.h"

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  // Fixtures that hold client objects release them before calling this.
  void TearDown() override { EXPECT_EQ(fake::problems(), ""); }
};

#endif  // VZO_TESTS_FAKE_TEST_H
