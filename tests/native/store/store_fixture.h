// A store over a fresh temporary directory, driven through the library's C
// interface, with small helpers to make and inspect local files.
#ifndef VZO_TESTS_STORE_FIXTURE_H
#define VZO_TESTS_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vzo/vzo_api.h"
#include "vzo/vzo_testing.h"

namespace vzo_test {

// A handle context for one call, freed at the end of its scope.
class Ctx {
 public:
  explicit Ctx(VzoStore_t store, VzoIOContext_t stream = nullptr)
      : _ctx(stream ? vzo_createHandleCtx2(store, stream) : vzo_createHandleCtx1(store)) {}
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { vzo_freeHandleCtx(_ctx); }

  operator VzoHandleCtx_t() const { return _ctx; }
  int32_t code() const { return vzo_getHandleCtxErrorCode(_ctx); }
  std::string message() const {
    const char* text = vzo_getHandleCtxErrorMsg(_ctx);
    return text ? text : "";
  }

 private:
  VzoHandleCtx_t _ctx;
};

using Options = std::map<std::string, std::string>;

// A file status copied out of the library, with the call's outcome.
struct Status {
  int32_t code = -1;
  std::string message;
  std::string path;
  std::string user;
  std::string group;
  int32_t type = -1;
  int32_t perm = -1;
  int64_t size = -1;
  int64_t mtime = -1;
  int64_t atime = -1;
};

// The paths of a listing, with the call's outcome.
struct Listing {
  int32_t code = -1;
  std::string message;
  std::vector<std::string> paths;
};

Status statusOf(VzoStore_t store, const char* path);
Listing listingOf(VzoStore_t store, const char* path, bool recursive);

// The library's live handle count of every kind, by kind name.
std::map<std::string, int64_t> liveHandleCounts();

// Each test ends with as many live library handles of every kind as it
// began with, once the fixture is gone (its stores and whatever a derived
// fixture holds).
class StoreTest : public ::testing::Test {
 protected:
  StoreTest();
  ~StoreTest() override;
  void SetUp() override;
  void TearDown() override;

  // A store over root() (or over uri), initialised for "tester"; the
  // fixture frees it. Fails the test when vzo_init fails.
  VzoStore_t openStore(const Options& options = {});
  // A store created and initialised over uri; its init code in *code.
  VzoStore_t makeStore(const std::string& uri, const Options& options, int32_t* code);

  // Local files under root(); parents are created.
  std::string local(const std::string& relative) const { return _root + "/" + relative; }
  void writeLocal(const std::string& relative, const std::string& content) const;
  std::string readLocal(const std::string& relative) const;
  bool localExists(const std::string& relative) const;
  void mkdirLocal(const std::string& relative) const;
  // A second temporary directory outside the store's root.
  const std::string& outside() const { return _outside; }
  const std::string& root() const { return _root; }

  // Writes content to path through the library.
  void put(VzoStore_t store, const std::string& path, const std::string& content);
  // Reads all of path through the library.
  std::string get(VzoStore_t store, const std::string& path);

 private:
  std::string _base;
  std::string _root;
  std::string _outside;
  std::vector<VzoStore_t> _stores;
  const std::map<std::string, int64_t> _handlesAtStart;
};

}  // namespace vzo_test

#endif  // VZO_TESTS_STORE_FIXTURE_H
