// Fixtures and helpers of the client-layer tests.
#ifndef VZO_TESTS_CLIENT_TEST_H
#define VZO_TESTS_CLIENT_TEST_H

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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

// The start of an asynchronous call: a context made by maker, options
// carrying the completion (registered with setter) and its record, the call,
// the start's code and message read, the context and the options freed.
inline std::vector<std::string> asyncStart(const std::string& maker, const std::string& ctx,
                                           const std::string& options, const std::string& setter,
                                           const std::string& call) {
  return {maker + " -> " + ctx,
          "createOptions() -> " + options,
          setter + "(" + options + ")",
          "setCallbackContext(" + options + ", ptr)",
          call,
          "getHandleCtxErrorCode(" + ctx + ")",
          "getHandleCtxErrorMsg(" + ctx + ")",
          "freeHandleCtx(" + ctx + ")",
          "freeOptions(" + options + ")"};
}

// What a caller's callback received, how often, and on which thread. Its
// callbacks hold a token, so a test can see when the record holding them is
// gone.
// With silent set, it hands out empty callbacks instead.
struct Outcome {
  bool silent = false;
  int calls = 0;
  VzoStatus status;
  int64_t number = 0;
  std::thread::id thread;
  std::shared_ptr<int> token = std::make_shared<int>();

  VzoStatusCallback onStatus() {
    if (silent) return {};
    return [this, token = token](const VzoStatus& given) { take(given); };
  }
  VzoInt64Callback onNumber() {
    if (silent) return {};
    return [this, token = token](const VzoStatus& given, int64_t value) {
      take(given);
      number = value;
    };
  }
  // A callback that also keeps the delivered record in *into.
  template <typename Result>
  std::function<void(const VzoStatus&, std::shared_ptr<Result>)> onResult(
      std::shared_ptr<Result>* into) {
    if (silent) return {};
    return [this, into, token = token](const VzoStatus& given, std::shared_ptr<Result> result) {
      take(given);
      *into = std::move(result);
    };
  }
  // Whether something besides this outcome still holds a callback.
  bool held() const { return token.use_count() > 1; }

  void take(const VzoStatus& given) {
    ++calls;
    status = given;
    thread = std::this_thread::get_id();
  }
};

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

// The recorded operations from index from on, without contexts: the calls
// that create, read and free contexts are left out and each "ctxN, "
// argument is dropped; so are the reading and freeing of file statuses.
inline std::vector<std::string> operationsWithoutContexts(size_t from = 0) {
  std::vector<std::string> kept;
  std::vector<std::string> all = withoutContexts(fake::calls());
  for (size_t i = from; i < all.size(); ++i) {
    std::string call = all[i];
    if (call.rfind("getFileStatus", 0) == 0 && call.rfind("getFileStatus(", 0) != 0) continue;
    if (call.rfind("freeFileStatus(", 0) == 0) continue;
    size_t ctx = call.find("(ctx");
    if (ctx != std::string::npos) call.erase(ctx + 1, call.find(", ", ctx) + 1 - ctx);
    kept.push_back(call);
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
    _fs.reset();
    FakeTest::SetUp();
    _fs = std::make_unique<VzoFileSystem>();
    ASSERT_TRUE(_fs->init("file:///store", "alice", nullptr).ok());
    fake::clearCalls();
  }
  void TearDown() override {
    _fs.reset();
    FakeTest::TearDown();
  }

  std::unique_ptr<VzoFileSystem> _fs;
};

// A reader of "/f" on stream io1 (opened with ctx2: a test's contexts start
// at ctx3, its options at opt2), and a scratch buffer of 16 bytes followed
// by 16 guard bytes, recorded as "scratch".
class ReaderTest : public ConnectedTest {
 protected:
  void SetUp() override {
    ConnectedTest::SetUp();
    ASSERT_TRUE(_fs->openReader("/f", &_reader).ok());
    std::memset(_scratch, '#', sizeof _scratch);
    fake::nameBuffer(_scratch, sizeof _scratch, "scratch");
    fake::clearCalls();
  }
  void TearDown() override {
    _reader.reset();
    ConnectedTest::TearDown();
  }
  // Starts over with a fresh fake, connection and reader of "/f".
  void reopen() {
    _reader.reset();
    reconnect();
    ASSERT_TRUE(_fs->openReader("/f", &_reader).ok());
    fake::clearCalls();
  }

  // What _view holds until a read sets it.
  static std::string_view untouched() { return "untouched"; }
  bool guardIntact() const { return std::string_view(_scratch + 16, 16) == std::string(16, '#'); }

  VzoReaderPtr _reader;
  char _scratch[32];
  std::string_view _view = untouched();
};

// A writer of "/w" on stream io1 (opened with ctx2).
class WriterTest : public ConnectedTest {
 protected:
  void SetUp() override {
    ConnectedTest::SetUp();
    ASSERT_TRUE(_fs->openWriter("/w", &_writer).ok());
    fake::clearCalls();
  }
  void TearDown() override {
    _writer.reset();
    ConnectedTest::TearDown();
  }

  VzoWriterPtr _writer;
};

// A file status for a listing's entry.
inline VzoFileStatus_t listingEntry(const std::string& path, int32_t type = 2) {
  fake::FileStatusData data;
  data.path = path;
  data.type = type;
  return fake::makeFileStatus(data);
}

#endif  // VZO_TESTS_CLIENT_TEST_H
