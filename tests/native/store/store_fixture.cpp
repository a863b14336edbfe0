// The temporary-directory fixture of the store tests.
#include "store_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vzo_test {

// Every field is copied out of the status before it is freed, so the returned Status owns its
// strings. On failure the fields keep their -1 or empty defaults and only code and message are
// filled. The check below requires that a status comes back exactly when the context's code is 0.
Status statusOf(VzoStore_t store, const char* path) {
  Ctx ctx(store);
  VzoFileStatus_t status = vzo_getFileStatus(ctx, path, nullptr);
  Status result;
  result.code = ctx.code();
  result.message = ctx.message();
  if (status) {
    result.path = vzo_getFileStatusPath(status);
    result.user = vzo_getFileStatusUser(status);
    result.group = vzo_getFileStatusGroup(status);
    result.type = vzo_getFileStatusType(status);
    result.perm = vzo_getFileStatusPerm(status);
    result.size = vzo_getFileStatusSize(status);
    result.mtime = vzo_getFileStatusMtime(status);
    result.atime = vzo_getFileStatusAtime(status);
  }
  EXPECT_EQ(status != nullptr, result.code == 0);
  vzo_freeFileStatus(status);
  return result;
}

// Only the paths are kept. A failed call returns before anything is freed. A truncated listing
// fails the test, because the paths would be incomplete.
Listing listingOf(VzoStore_t store, const char* path, bool recursive) {
  Ctx ctx(store);
  VzoListDirResult_t listing = vzo_listDir(ctx, path, recursive, nullptr);
  Listing result;
  result.code = ctx.code();
  result.message = ctx.message();
  EXPECT_EQ(listing != nullptr, result.code == 0);
  if (!listing) return result;
  EXPECT_FALSE(vzo_isListDirResultTruncated(listing));
  for (int64_t i = 0; i < vzo_getListDirResultSize(listing); ++i) {
    result.paths.push_back(vzo_getFileStatusPath(vzo_getListDirFileStatus(listing, i)));
  }
  vzo_freeListDirResult(listing);
  return result;
}

// VZO_HANDLE_KINDS applies VZO_TEST_COUNT_KIND once per kind. #kind turns each kind into a string,
// which is both the map key and the name passed to the library.
std::map<std::string, int64_t> liveHandleCounts() {
  std::map<std::string, int64_t> counts;
#define VZO_TEST_COUNT_KIND(kind) counts[#kind] = vzo_getLiveHandleCount(#kind);
  VZO_HANDLE_KINDS(VZO_TEST_COUNT_KIND)
#undef VZO_TEST_COUNT_KIND
  return counts;
}

// The snapshot is taken here, before SetUp. The destructor compares against it after TearDown has
// freed the fixture's stores, so a leak shows up as a changed count for its kind.
StoreTest::StoreTest() : _handlesAtStart(liveHandleCounts()) {}

StoreTest::~StoreTest() { EXPECT_EQ(liveHandleCounts(), _handlesAtStart) << "handles left live"; }

// mkdtemp fills in the XXXXXX in place, so afterwards pattern names the created directory. The
// ASSERT returns from SetUp on failure, and no paths are set.
void StoreTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "vzo-store-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  _base = pattern;
  _root = _base + "/root";
  _outside = _base + "/outside";
  fs::create_directory(_root);
  fs::create_directory(_outside);
}

// Each store is destroyed and then freed, in that order. Owner rights are added back on _base
// before removal, and errors are ignored so cleanup never fails the test.
void StoreTest::TearDown() {
  for (VzoStore_t store : _stores) {
    vzo_destroyStore(store);
    vzo_freeStore(store);
  }
  std::error_code ignored;
  fs::permissions(_base, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(_base, ignored);
}

// The store joins _stores before vzo_init, so TearDown frees it even when init fails. The options
// set is freed as soon as the store is created. *code is always written.
VzoStore_t StoreTest::makeStore(const std::string& uri, const Options& options,
                                int32_t* code) {
  VzoOptions_t set = vzo_createOptions();
  for (const auto& [key, value] : options) vzo_setOption(set, key.c_str(), value.c_str());
  VzoStore_t store = vzo_createStore(set, uri.c_str());
  vzo_freeOptions(set);
  _stores.push_back(store);
  Ctx ctx(store);
  vzo_init(ctx, "tester");
  *code = ctx.code();
  return store;
}

VzoStore_t StoreTest::openStore(const Options& options) {
  int32_t code = -1;
  VzoStore_t store = makeStore("file://" + _root, options, &code);
  EXPECT_EQ(code, 0);
  return store;
}

void StoreTest::writeLocal(const std::string& relative, const std::string& content) const {
  fs::path path = local(relative);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// If the file cannot be opened, it reads as an empty string.
std::string StoreTest::readLocal(const std::string& relative) const {
  std::ifstream in(local(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool StoreTest::localExists(const std::string& relative) const {
  struct stat info;
  // lstat does not follow links, so a symlink counts as existing even when its target is missing.
  return ::lstat(local(relative).c_str(), &info) == 0;
}

void StoreTest::mkdirLocal(const std::string& relative) const {
  fs::create_directories(local(relative));
}

void StoreTest::put(VzoStore_t store, const std::string& path, const std::string& content) {
  Ctx open(store);
  // Each call needs its own context, bound to the stream once it is open. If the open fails, the
  // ASSERT returns before any write, close or free.
  VzoIOContext_t stream = vzo_open(open, path.c_str(), VZO_OPEN_WRITE, 0777, nullptr);
  ASSERT_NE(stream, nullptr) << open.message();
  Ctx write(store, stream);
  EXPECT_EQ(vzo_write(write, content.data(), content.size(), nullptr),
            static_cast<int64_t>(content.size()));
  Ctx close(store, stream);
  EXPECT_TRUE(vzo_close(close, nullptr));
  vzo_freeIOContext(stream);
}

// The file is read in 4096-byte chunks until a read returns 0 or less. For example, 10000 bytes
// come back as 4096, 4096 and 1808, and then -1 with code 0 marks the end. A 0 result counts as a
// failure.
std::string StoreTest::get(VzoStore_t store, const std::string& path) {
  Ctx open(store);
  VzoIOContext_t stream = vzo_open(open, path.c_str(), VZO_OPEN_READ, 0777, nullptr);
  EXPECT_NE(stream, nullptr) << open.message();
  if (!stream) return "";
  std::string content;
  char buffer[4096];
  for (;;) {
    Ctx read(store, stream);
    int64_t count = vzo_read(read, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(read.code(), 0) << read.message();
    if (count <= 0) {
      EXPECT_EQ(count, -1);
      break;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
  vzo_freeIOContext(stream);
  return content;
}

}  // namespace vzo_test
