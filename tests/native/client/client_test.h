// Fixtures and helpers of the client-layer tests.
#ifndef VZO_TESTS_CLIENT_TEST_H
#define VZO_TESTS_CLIENT_TEST_H

#include <memory>
#include <string>
#include <vector>

#include "VzoFileSystem.h"
#include "fake/fake_test.h"

// The calls of one library call made under the handle-context protocol: the
// context made by maker, the call, its code and message read, the context
// freed.
inline std::vector<std::string> underCtx(const std::string& maker, const std::string& ctx,
                                         const std::string& call) {
  return {maker + " -> " + ctx, call, "getHandleCtxErrorCode(" + ctx + ")",
          "getHandleCtxErrorMsg(" + ctx + ")", "freeHandleCtx(" + ctx + ")"};
}

inline std::vector<std::string> onStore(const std::string& ctx, const std::string& call) {
  return underCtx("createHandleCtx1(store1)", ctx, call);
}

inline std::vector<std::string> onStream(const std::string& ctx, const std::string& call) {
  return underCtx("createHandleCtx2(store1, io1)", ctx, call);
}

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The recorded calls without the making, reading and freeing of contexts.
inline std::vector<std::string> withoutContexts(const std::vector<std::string>& calls) {
  std::vector<std::string> kept;
  for (const auto& call : calls) {
    if (call.rfind("createHandleCtx", 0) != 0 && call.rfind("getHandleCtx", 0) != 0 &&
        call.rfind("freeHandleCtx", 0) != 0) {
      kept.push_back(call);
    }
  }
  return kept;
}

// A connection initialised on the fake (store1, opt1; its init used ctx1, so
// the contexts of a test start at ctx2), with the calls of init forgotten.
class ConnectedTest : public FakeTest {
 protected:
  void SetUp() override { reconnect(); }
  // Starts over with a fresh fake and a fresh connection, as SetUp does.
  void reconnect() {
    fs.reset();
    FakeTest::SetUp();
    fs = std::make_unique<VzoFileSystem>();
    ASSERT_TRUE(fs->init("file:///store", "alice", nullptr).ok());
    fake::clearCalls();
  }
  void TearDown() override {
    fs.reset();
    FakeTest::TearDown();
  }

  std::unique_ptr<VzoFileSystem> fs;
};

#endif  // VZO_TESTS_CLIENT_TEST_H
