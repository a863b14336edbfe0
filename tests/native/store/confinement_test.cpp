// The root is a security boundary: no call reads, writes, lists, changes or
// removes anything outside it, and no symbolic link is ever followed. Every
// test runs twice: with openat2 resolution and with the component walk used
// where the kernel lacks openat2.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace vzo_test {
namespace {

class ConfinementTest : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Outside: a directory with a file, which must stay exactly as it is.
    std::ofstream(outside() + "/secret") << "secret";
    ::chmod((outside() + "/secret").c_str(), 0600);
    writeLocal("d/f", "inside");
    // Links out of the root, relative and absolute, to a directory and a file.
    link("../outside", "rel-out");
    link(outside(), "abs-out");
    link(outside() + "/secret", "abs-file");
    link("../../outside/secret", "d/rel-file");
    // Links that stay inside, and one that leads nowhere.
    link("d", "in-dir");
    link("d/f", "in-file");
    link("nowhere", "dangling");
    _store = openStore(GetParam() ? Options{{"vzo.test.walk", "1"}} : Options{});
  }

  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), local(name).c_str()), 0) << name;
  }

  // The outside directory holds exactly what SetUp put there.
  void expectOutsideUntouched() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"secret"});
    std::ifstream in(outside() + "/secret");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "secret");
    struct stat info;
    ASSERT_EQ(::stat((outside() + "/secret").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

  VzoStore_t _store = nullptr;
};

// One call of the library on a path.
using PathCall = void (*)(VzoHandleCtx_t, const char*);

// The error code of call on path.
int32_t codeOf(VzoStore_t store, PathCall call, const char* path) {
  Ctx ctx(store);
  call(ctx, path);
  return ctx.code();
}

const std::vector<std::pair<std::string, PathCall>>& everyCall() {
  static const std::vector<std::pair<std::string, PathCall>> calls = {
      {"getFileStatus",
       [](VzoHandleCtx_t c, const char* p) {
         vzo_freeFileStatus(vzo_getFileStatus(c, p, nullptr));
       }},
      {"listDir",
       [](VzoHandleCtx_t c, const char* p) {
         vzo_freeListDirResult(vzo_listDir(c, p, true, nullptr));
       }},
      {"getContentSummary",
       [](VzoHandleCtx_t c, const char* p) {
         vzo_freeContentSummary(vzo_getContentSummary(c, p, true, nullptr));
       }},
      {"mkdir", [](VzoHandleCtx_t c, const char* p) { vzo_mkdir(c, p, true, 0777, nullptr); }},
      {"remove", [](VzoHandleCtx_t c, const char* p) { vzo_remove(c, p, true, nullptr); }},
      {"rename from", [](VzoHandleCtx_t c, const char* p) { vzo_rename(c, p, "taken", nullptr); }},
      {"rename to", [](VzoHandleCtx_t c, const char* p) { vzo_rename(c, "d/f", p, nullptr); }},
      {"setPermission",
       [](VzoHandleCtx_t c, const char* p) { vzo_setPermission(c, p, 0777, nullptr); }},
      {"setOwner", [](VzoHandleCtx_t c, const char* p) { vzo_setOwner(c, p, "1", "1", nullptr); }},
      {"open read",
       [](VzoHandleCtx_t c, const char* p) {
         vzo_freeIOContext(vzo_open(c, p, VZO_OPEN_READ, 0, nullptr));
       }},
      {"open write",
       [](VzoHandleCtx_t c, const char* p) {
         vzo_freeIOContext(vzo_open(c, p, VZO_OPEN_WRITE, 0777, nullptr));
       }},
  };
  return calls;
}

TEST_P(ConfinementTest, NoCallReachesThroughALinkOrAboveTheRoot) {
  const char* paths[] = {
      "rel-out/secret", "abs-out/secret", "abs-out/new", "rel-out/newdir/x",
      "in-dir/f",       "../outside/secret", "d/../../outside/secret", "/../outside/secret",
  };
  for (const char* path : paths) {
    for (const auto& [name, call] : everyCall()) {
      int32_t code = codeOf(_store, call, path);
      EXPECT_TRUE(code == 3001 || code == 3004 || code == 3006)
          << name << " " << path << " " << code;
    }
    Ctx ctx(_store);
    EXPECT_FALSE(vzo_exists(ctx, path, nullptr)) << path;
  }
  expectOutsideUntouched();
  EXPECT_EQ(readLocal("d/f"), "inside");
}

TEST_P(ConfinementTest, ALinkIsAnEntryOfItsOwnAndIsNeverFollowed) {
  for (const char* path : {"abs-file", "d/rel-file", "in-file", "abs-out", "in-dir", "dangling"}) {
    Status status = statusOf(_store, path);
    EXPECT_EQ(status.code, 0) << path;
    EXPECT_EQ(status.type, 3) << path;
    std::string target = std::filesystem::read_symlink(local(path)).string();
    EXPECT_EQ(status.size, static_cast<int64_t>(target.size())) << "the link's own size";
    Ctx exists(_store);
    EXPECT_TRUE(vzo_exists(exists, path, nullptr)) << path;
    EXPECT_EQ(listingOf(_store, path, false).code, 3006) << path;
  }
  // Opening, creating over or changing the mode of a link refuses, whatever it
  // points at.
  const std::set<std::string> refusing = {"open read", "open write", "setPermission", "mkdir"};
  for (const char* path : {"abs-file", "d/rel-file", "in-file", "dangling"}) {
    for (const auto& [name, call] : everyCall()) {
      if (!refusing.count(name)) continue;
      int32_t code = codeOf(_store, call, path);
      EXPECT_TRUE(code == 3006 || code == 3002) << name << " " << path << " " << code;
    }
  }
  expectOutsideUntouched();
  EXPECT_FALSE(localExists("nowhere")) << "writing to a dangling link creates nothing";
}

TEST_P(ConfinementTest, RemoveRenameAndChownActOnTheLinkItself) {
  // As root the link can be given to another user; its target keeps its owner.
  std::string user = ::geteuid() == 0 ? "1" : "";
  Ctx chown(_store);
  EXPECT_TRUE(vzo_setOwner(chown, "abs-file", user.c_str(), "", nullptr)) << chown.message();
  struct stat info;
  ASSERT_EQ(::lstat(local("abs-file").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid() == 0 ? 1u : ::geteuid());
  Ctx rename(_store);
  EXPECT_TRUE(vzo_rename(rename, "abs-out", "moved", nullptr)) << rename.message();
  EXPECT_EQ(statusOf(_store, "moved").type, 3);
  Ctx remove(_store);
  EXPECT_TRUE(vzo_remove(remove, "moved", true, nullptr)) << remove.message();
  Ctx removeFileLink(_store);
  EXPECT_TRUE(vzo_remove(removeFileLink, "abs-file", false, nullptr));
  EXPECT_FALSE(localExists("moved"));
  EXPECT_FALSE(localExists("abs-file"));
  expectOutsideUntouched();
}

TEST_P(ConfinementTest, RecursiveWalksListLinksButDoNotDescendIntoThem) {
  Listing tree = listingOf(_store, "/", true);
  ASSERT_EQ(tree.code, 0) << tree.message;
  EXPECT_EQ(tree.paths,
            (std::vector<std::string>{"/abs-file", "/abs-out", "/d", "/d/f", "/d/rel-file",
                                      "/dangling", "/in-dir", "/in-file", "/rel-out"}));
  Ctx ctx(_store);
  VzoContentSummary_t summary = vzo_getContentSummary(ctx, "/", true, nullptr);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(vzo_getContentSummaryFileSize(summary), 6) << "only d/f has data";
  EXPECT_EQ(vzo_getContentSummaryDirectoryCount(summary), 1);
  vzo_freeContentSummary(summary);
  // A recursive remove of a tree holding links removes the links only.
  Ctx remove(_store);
  ASSERT_TRUE(vzo_mkdir(remove, "t", false, 0777, nullptr));
  ASSERT_EQ(::symlink(outside().c_str(), local("t/out").c_str()), 0);
  EXPECT_TRUE(vzo_remove(remove, "t", true, nullptr)) << remove.message();
  expectOutsideUntouched();
}

// Every call, on entries of every kind and on paths that fail, closes every
// descriptor it opened.
TEST_P(ConfinementTest, NoDescriptorIsLeftOpenOnAnyPath) {
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  writeLocal("t/a/b", "x");
  const auto before = openDescriptors();
  for (const char* path : {"/", "d/f", "d", "t", "missing", "d/f/x", "rel-out/secret", "in-dir",
                           "dangling", "../x"}) {
    for (const auto& [name, call] : everyCall()) codeOf(_store, call, path);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A relative path of exactly length bytes, of components of componentLength
// bytes (the last one shorter when it must be).
std::string longPath(size_t length, size_t componentLength) {
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path.push_back('/');
    path.append(std::min(componentLength, length - path.size()), 'c');
  }
  if (path.back() == '/') path.back() = 'c';
  return path;
}

// Both resolvers answer alike at every length: paths that the component
// walk can create beyond the system's limit on one path are reached in the
// same way by every call; a component too long for a name fails the same.
TEST_P(ConfinementTest, EveryCallReachesLongPathsLikeShortOnes) {
  for (auto [length, component] : {std::pair<size_t, size_t>{4094, 1}, {4095, 1}, {4096, 1},
                                    {4097, 1}, {9001, 1}, {4096, 200}, {9000, 255}}) {
    const std::string path = "long/" + longPath(length - 5, component);
    ASSERT_EQ(path.size(), length);
    const std::string file = path + "/f";
    auto code = [&](auto call) {
      Ctx ctx(_store);
      call(ctx);
      return ctx.code();
    };
    SCOPED_TRACE(std::to_string(length) + " bytes in components of " + std::to_string(component));
    EXPECT_EQ(code([&](Ctx& c) { vzo_mkdir(c, path.c_str(), true, 0777, nullptr); }), 0);
    Ctx exists(_store);
    EXPECT_TRUE(vzo_exists(exists, path.c_str(), nullptr)) << exists.message();
    Status status = statusOf(_store, path.c_str());
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(status.path, "/" + path);
    EXPECT_EQ(status.type, 1);
    put(_store, file, "deep");
    EXPECT_EQ(get(_store, file), "deep");
    EXPECT_EQ(listingOf(_store, path.c_str(), false).paths, std::vector<std::string>{"/" + file});
    EXPECT_EQ(code([&](Ctx& c) { vzo_setPermission(c, file.c_str(), 0600, nullptr); }), 0);
    EXPECT_EQ(code([&](Ctx& c) { vzo_rename(c, file.c_str(), (path + "/g").c_str(), nullptr); }),
              0);
    EXPECT_EQ(statusOf(_store, file.c_str()).code, 3001);
    EXPECT_EQ(statusOf(_store, (path + "/g/below").c_str()).code, 3006);
    EXPECT_EQ(code([&](Ctx& c) { vzo_mkdir(c, (path + "/n").c_str(), false, 0777, nullptr); }),
              0);
    EXPECT_EQ(code([&](Ctx& c) { vzo_remove(c, "long", true, nullptr); }), 0);
    EXPECT_FALSE(localExists("long"));
  }
  // A single name longer than the system allows fails alike everywhere.
  const std::string tooLong = "d/" + std::string(256, 'n');
  EXPECT_EQ(statusOf(_store, tooLong.c_str()).code, 3004);
  EXPECT_EQ(statusOf(_store, (tooLong + "/x").c_str()).code, 3004);
  Ctx exists(_store);
  EXPECT_FALSE(vzo_exists(exists, (tooLong + "/x").c_str(), nullptr));
  EXPECT_EQ(exists.code(), 3004);
  expectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ComponentWalk" : "Openat2";
                         });

}  // namespace
}  // namespace vzo_test
