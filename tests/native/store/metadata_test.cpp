// The store's metadata calls through the C interface: initialisation,
// statuses, listings, mkdir, remove, rename, exists, permissions, owners
// and summaries, on success and on failure.
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace vzo_test {
namespace {

using MetadataTest = StoreTest;

// Every failure message names the operation and the path, and never holds
// the letters that the client layer reserves for the end of a file.
void expectMessage(const std::string& message, const std::string& op, const std::string& path) {
  // A message starts with the operation and a space, names the path anywhere after, and never
  // contains "EOF".
  EXPECT_EQ(message.find(op + " "), 0u) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_EQ(message.find("EOF"), std::string::npos) << message;
}

// Empty, non-file and relative URIs give 3004. A missing directory gives 3001 and a plain file
// gives 3006. An existing directory, trailing slash included, gives 0.
TEST_F(MetadataTest, InitAcceptsOnlyFileUrisOfExistingDirectories) {
  writeLocal("plain.txt", "x");
  struct Case {
    std::string uri;
    int32_t code;
  } cases[] = {
      {"", 3004},
      {"http://host/x", 3004},
      {"file://relative/dir", 3004},
      {"file://" + root() + "/missing", 3001},
      {"file://" + root() + "/plain.txt", 3006},
      {"file://" + root() + "/", 0},
  };
  for (const Case& c : cases) {
    int32_t code = -1;
    makeStore(c.uri, {}, &code);
    EXPECT_EQ(code, c.code) << c.uri;
  }
  int32_t code = -1;
  makeStore("file://" + root(), {{"vzo.test.fail.nosuchcall", "3009"}}, &code);
  EXPECT_EQ(code, 3004) << "an unknown test option is refused";
}

// An uninitialised store refuses calls with 3004, and a second init also fails with 3004. After
// vzo_destroyStore, calls are refused with 3004, yet the handle still has to be freed with
// vzo_freeStore.
TEST_F(MetadataTest, CallsNeedAnInitialisedStore) {
  VzoOptions_t options = vzo_createOptions();
  VzoStore_t store = vzo_createStore(options, ("file://" + root()).c_str());
  vzo_freeOptions(options);
  {
    Ctx ctx(store);
    EXPECT_FALSE(vzo_exists(ctx, "/", nullptr));
    EXPECT_EQ(ctx.code(), 3004);
  }
  {
    Ctx ctx(store);
    ASSERT_TRUE(vzo_init(ctx, "tester"));
    Ctx again(store);
    EXPECT_FALSE(vzo_init(again, "tester"));
    EXPECT_EQ(again.code(), 3004) << "a store is initialised once";
  }
  vzo_destroyStore(store);
  {
    Ctx ctx(store);
    EXPECT_FALSE(vzo_mkdir(ctx, "a", false, 0755, nullptr));
    EXPECT_EQ(ctx.code(), 3004) << "a destroyed store refuses calls";
  }
  vzo_freeStore(store);
}

TEST_F(MetadataTest, StatusReportsPathOwnerTypePermissionSizeAndTimes) {
  VzoStore_t store = openStore();
  writeLocal("d/f.txt", "hello");
  ::chmod(local("d/f.txt").c_str(), 0640);
  struct stat info;
  ASSERT_EQ(::stat(local("d/f.txt").c_str(), &info), 0);

  Status file = statusOf(store, "d/f.txt");
  ASSERT_EQ(file.code, 0) << file.message;
  EXPECT_EQ(file.path, "/d/f.txt");
  EXPECT_EQ(file.type, 2);
  EXPECT_EQ(file.perm, 0640);
  EXPECT_EQ(file.size, 5);
  // Times are in whole milliseconds, truncated. For example, 10 s and 250999999 ns give 10250.
  EXPECT_EQ(file.mtime, info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ(file.atime, info.st_atim.tv_sec * 1000 + info.st_atim.tv_nsec / 1000000);
  const passwd* owner = ::getpwuid(info.st_uid);
  const group* group = ::getgrgid(info.st_gid);
  // The user is the name when the system knows the uid, otherwise its digits; the group works the
  // same way.
  EXPECT_EQ(file.user, owner ? owner->pw_name : std::to_string(info.st_uid));
  EXPECT_EQ(file.group, group ? group->gr_name : std::to_string(info.st_gid));

  EXPECT_EQ(statusOf(store, "/d").type, 1);
  Status root = statusOf(store, "/");
  EXPECT_EQ(root.path, "/");
  EXPECT_EQ(root.type, 1);

  Status missing = statusOf(store, "/d/nope");
  EXPECT_EQ(missing.code, 3001);
  expectMessage(missing.message, "getFileStatus", "/d/nope");
  // A path that runs through a file answers 3006, not 3001.
  EXPECT_EQ(statusOf(store, "/d/f.txt/below").code, 3006) << "a file is not a directory";
}

// Repeated slashes and "." are dropped, ".." removes the part before it, and the path comes back
// absolute. An empty path means the root. Any path rising above the root gives 3004 and no path.
TEST_F(MetadataTest, PathsAreNormalisedAndStayBelowTheRoot) {
  VzoStore_t store = openStore();
  writeLocal("a/b/f", "x");
  struct Case {
    const char* raw;
    int32_t code;
    const char* path;
  } cases[] = {
      {"a/b/f", 0, "/a/b/f"},
      {"//a///b/./f", 0, "/a/b/f"},
      {"/a/x/../b/f", 0, "/a/b/f"},
      {"", 0, "/"},
      {".", 0, "/"},
      {"a/..", 0, "/"},
      {"..", 3004, ""},
      {"/../a", 3004, ""},
      {"a/../../a", 3004, ""},
  };
  for (const Case& c : cases) {
    Status status = statusOf(store, c.raw);
    EXPECT_EQ(status.code, c.code) << c.raw;
    EXPECT_EQ(status.path, c.path) << c.raw;
  }
  Ctx ctx(store);
  // A null path gives no status and code 3004.
  EXPECT_EQ(vzo_getFileStatus(ctx, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctx.code(), 3004);
}

// The flat listing is sorted byte-wise, so "/a" comes before "/a-b". The recursive listing puts
// each directory's subtree right after it. That places "/a-b" after "/a/y", although '-' sorts
// before '/'. The listed directory itself is never an entry.
TEST_F(MetadataTest, ListingIsSortedAndRecursiveListingPutsDirectoriesFirst) {
  VzoStore_t store = openStore();
  writeLocal("b.txt", "");
  writeLocal("a/y", "");
  writeLocal("a/x/deep", "");
  writeLocal("a-b", "");
  writeLocal(".hidden", "");
  mkdirLocal("empty");

  Listing flat = listingOf(store, "/", false);
  ASSERT_EQ(flat.code, 0) << flat.message;
  EXPECT_EQ(flat.paths, (std::vector<std::string>{"/.hidden", "/a", "/a-b", "/b.txt", "/empty"}));

  Listing tree = listingOf(store, "", true);
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"/.hidden", "/a", "/a/x", "/a/x/deep", "/a/y",
                                                  "/a-b", "/b.txt", "/empty"}));
  EXPECT_EQ(listingOf(store, "a", true).paths,
            (std::vector<std::string>{"/a/x", "/a/x/deep", "/a/y"}));
  EXPECT_TRUE(listingOf(store, "empty", true).paths.empty());

  Ctx ctx(store);
  VzoListDirResult_t listing = vzo_listDir(ctx, "a", false, nullptr);
  ASSERT_NE(listing, nullptr);
  // A complete listing has an empty next marker. Indexes past the end or below zero answer null,
  // and entry 0 is the directory x.
  EXPECT_STREQ(vzo_getListDirResultNextMarker(listing), "");
  EXPECT_EQ(vzo_getListDirFileStatus(listing, 2), nullptr) << "past the end";
  EXPECT_EQ(vzo_getListDirFileStatus(listing, -1), nullptr);
  EXPECT_EQ(vzo_getFileStatusType(vzo_getListDirFileStatus(listing, 0)), 1);
  vzo_freeListDirResult(listing);

  // Listing a file gives 3006 with a listDir message; a missing path gives 3001.
  Listing ofFile = listingOf(store, "b.txt", false);
  EXPECT_EQ(ofFile.code, 3006);
  expectMessage(ofFile.message, "listDir", "/b.txt");
  EXPECT_EQ(listingOf(store, "nope", false).code, 3001);
}

TEST_F(MetadataTest, ListingIsNeverTruncated) {
  VzoStore_t store = openStore();
  // All 3000 names have six digits, so byte order matches number order.
  for (int i = 0; i < 3000; ++i) writeLocal("many/" + std::to_string(100000 + i), "");
  Listing listing = listingOf(store, "many", false);
  ASSERT_EQ(listing.paths.size(), 3000u);
  EXPECT_EQ(listing.paths.front(), "/many/100000");
  EXPECT_EQ(listing.paths.back(), "/many/102999");
}

// With umask 022, 0750 loses no bits (0750 & ~022 = 0750), so the requested mode can be read back.
// Parents made by a recursive mkdir get it too.
TEST_F(MetadataTest, MkdirCreatesWithModeAndParentsWhenRecursive) {
  VzoStore_t store = openStore();
  ::umask(022);
  writeLocal("file", "x");
  struct Case {
    const char* path;
    bool recursive;
    bool result;
    int32_t code;
  } cases[] = {
      {"one", false, true, 0},
      {"one", false, true, 0},          // an existing directory is success
      {"/", false, true, 0},
      {"two/three/four", false, false, 3001},
      {"two/three/four", true, true, 0},
      {"file", true, false, 3002},
      {"file/below", true, false, 3006},
  };
  for (const Case& c : cases) {
    Ctx ctx(store);
    EXPECT_EQ(vzo_mkdir(ctx, c.path, c.recursive, 0750, nullptr), c.result) << c.path;
    EXPECT_EQ(ctx.code(), c.code) << c.path << ": " << ctx.message();
    // The failure message names mkdir and the path with a leading slash.
    if (c.code) expectMessage(ctx.message(), "mkdir", std::string("/") + c.path);
  }
  EXPECT_EQ(statusOf(store, "one").perm, 0750);
  EXPECT_EQ(statusOf(store, "two/three").perm, 0750);
  EXPECT_EQ(statusOf(store, "two/three/four").type, 1);
}

// Removing f a second time gives 3001, and a non-empty directory without recursion gives 3006. The
// root and ".." are refused with 3004 even when recursive.
TEST_F(MetadataTest, RemoveTakesFilesEmptyDirectoriesAndTreesWhenRecursive) {
  VzoStore_t store = openStore();
  writeLocal("f", "x");
  mkdirLocal("empty");
  writeLocal("tree/a/b/c", "x");
  writeLocal("tree/d", "x");
  struct Case {
    const char* path;
    bool recursive;
    bool result;
    int32_t code;
  } cases[] = {
      {"f", false, true, 0},
      {"f", false, false, 3001},
      {"empty", false, true, 0},
      {"tree", false, false, 3006},  // not empty
      {"tree", true, true, 0},
      {"/", true, false, 3004},
      {"..", true, false, 3004},
  };
  for (const Case& c : cases) {
    Ctx ctx(store);
    EXPECT_EQ(vzo_remove(ctx, c.path, c.recursive, nullptr), c.result) << c.path;
    EXPECT_EQ(ctx.code(), c.code) << c.path << ": " << ctx.message();
  }
  EXPECT_FALSE(localExists("tree"));
  // The store's root directory itself survives.
  EXPECT_TRUE(localExists(""));
}

// A file onto an existing file replaces it, and onto a directory gives 3006. A missing target
// parent gives 3001. Moving a directory into itself, renaming the root or a target above the root
// gives 3004. Renaming onto itself answers true.
TEST_F(MetadataTest, RenameMovesWithinTheStoreAndReplacesAFile) {
  VzoStore_t store = openStore();
  writeLocal("a", "A");
  writeLocal("b", "B");
  writeLocal("dir/inner", "I");
  struct Case {
    const char* from;
    const char* to;
    bool result;
    int32_t code;
  } cases[] = {
      {"a", "b", true, 0},             // replaces b
      {"a", "c", false, 3001},         // a is gone
      {"b", "dir", false, 3006},       // a file onto a directory
      {"dir", "moved/dir", false, 3001},
      {"dir", "dir2", true, 0},
      {"dir2", "dir2/inside", false, 3004},
      {"/", "x", false, 3004},
      {"b", "../x", false, 3004},
      {"b", "b", true, 0},
  };
  for (const Case& c : cases) {
    Ctx ctx(store);
    EXPECT_EQ(vzo_rename(ctx, c.from, c.to, nullptr), c.result) << c.from << " " << c.to;
    EXPECT_EQ(ctx.code(), c.code) << c.from << " " << c.to << ": " << ctx.message();
    if (c.code) {
      EXPECT_EQ(ctx.message().find("rename "), 0u);
    }
  }
  // b now holds a's content, and the directory's file moved with it to dir2.
  EXPECT_EQ(readLocal("b"), "A");
  EXPECT_EQ(readLocal("dir2/inner"), "I");
}

// A rename between two file systems below the root fails with the system's
// own words for it, not with the words of a path leaving the root (the
// system answers both with EXDEV). Here /dev/shm is another file system
// than the one of the temporary directories, for a store rooted at /.
TEST_F(MetadataTest, RenameAcrossFileSystemsReportsTheSystemsText) {
  std::string shm = "/dev/shm/vzo-store-XXXXXX";
  // mkdtemp fills in the X's in place in the writable buffer data() gives.
  if (::mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  // The deleter removes the directory on every exit from the test, skips included.
  const std::unique_ptr<const char, void (*)(const char*)> removed(
      shm.c_str(), [](const char* path) { std::filesystem::remove_all(path); });
  struct stat here;
  struct stat there;
  if (::stat(root().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << root() << " and " << shm << " are on one file system";
  }
  int32_t code = -1;
  // The store is rooted at /, so both absolute paths lie inside it.
  VzoStore_t store = makeStore("file:///", {}, &code);
  ASSERT_EQ(code, 0);
  writeLocal("f", "F");
  const std::string from = local("f");
  const std::string to = shm + "/f";
  Ctx ctx(store);
  EXPECT_FALSE(vzo_rename(ctx, from.c_str(), to.c_str(), nullptr));
  EXPECT_EQ(ctx.code(), 3009);
  // The code is 3009 and the message ends in strerror(EXDEV); the file stays where it was.
  EXPECT_EQ(ctx.message(), "rename " + from + " to " + to + ": " + std::strerror(EXDEV));
  EXPECT_EQ(readLocal("f"), "F");
}

// Absent paths, missing parents and paths through a file all answer false with code 0. Only a path
// above the root gives 3004.
TEST_F(MetadataTest, ExistsAnswersFalseWithCodeZeroWhenAbsent) {
  VzoStore_t store = openStore();
  writeLocal("d/f", "x");
  struct Case {
    const char* path;
    bool result;
    int32_t code;
  } cases[] = {
      {"d/f", true, 0}, {"d", true, 0},      {"/", true, 0},        {"d/g", false, 0},
      {"x/y", false, 0}, {"d/f/z", false, 0}, {"../d", false, 3004},
  };
  for (const Case& c : cases) {
    Ctx ctx(store);
    EXPECT_EQ(vzo_exists(ctx, c.path, nullptr), c.result) << c.path;
    EXPECT_EQ(ctx.code(), c.code) << c.path;
  }
}

TEST_F(MetadataTest, SetPermissionChangesTheBits) {
  VzoStore_t store = openStore();
  writeLocal("f", "x");
  mkdirLocal("d");
  Ctx file(store);
  EXPECT_TRUE(vzo_setPermission(file, "f", 0604, nullptr)) << file.message();
  EXPECT_EQ(statusOf(store, "f").perm, 0604);
  Ctx dir(store);
  // Mode bits above the permission bits, such as 01000, are set and reported too.
  EXPECT_TRUE(vzo_setPermission(dir, "d", 01700, nullptr));
  EXPECT_EQ(statusOf(store, "d").perm, 01700);
  Ctx missing(store);
  EXPECT_FALSE(vzo_setPermission(missing, "nope", 0600, nullptr));
  EXPECT_EQ(missing.code(), 3001);
  expectMessage(missing.message(), "setPermission", "/nope");
}

// Empty parts are left unchanged, and names and numeric ids are both accepted. An unknown name or
// a null user gives 3004. Giving the file its current owner succeeds, so the owners end unchanged.
TEST_F(MetadataTest, SetOwnerTakesNamesOrDigitsAndLeavesEmptyPartsUnchanged) {
  VzoStore_t store = openStore();
  writeLocal("f", "x");
  Status before = statusOf(store, "f");
  std::string uid = std::to_string(::geteuid());
  std::string gid = std::to_string(::getegid());
  struct Case {
    const char* user;
    const char* group;
    bool result;
    int32_t code;
  } cases[] = {
      {"", "", true, 0},
      {before.user.c_str(), "", true, 0},
      {"", before.group.c_str(), true, 0},
      {uid.c_str(), gid.c_str(), true, 0},
      {"no-such-user-here", "", false, 3004},
      {"", "no-such-group-here", false, 3004},
      {nullptr, "", false, 3004},
  };
  for (const Case& c : cases) {
    Ctx ctx(store);
    EXPECT_EQ(vzo_setOwner(ctx, "f", c.user, c.group, nullptr), c.result) << ctx.message();
    EXPECT_EQ(ctx.code(), c.code) << ctx.message();
  }
  Status after = statusOf(store, "f");
  EXPECT_EQ(after.user, before.user);
  EXPECT_EQ(after.group, before.group);
  // Without root, giving the file to uid 0 is denied with 3003.
  if (::geteuid() != 0) {
    Ctx denied(store);
    EXPECT_FALSE(vzo_setOwner(denied, "f", "0", "", nullptr));
    EXPECT_EQ(denied.code(), 3003);
  }
}

// In t, the files are a (5 bytes), b/c (3) and b/d/e (1), plus a link. Recursively, size is 9,
// files are 4 (a, c, e and the link) and directories are 2 (b and b/d). Non-recursively, a and the
// link count with b. The link adds no size.
TEST_F(MetadataTest, ContentSummaryCountsTheEntriesAListingWouldGive) {
  VzoStore_t store = openStore();
  writeLocal("t/a", "12345");
  writeLocal("t/b/c", "123");
  writeLocal("t/b/d/e", "1");
  ASSERT_EQ(::symlink("a", local("t/link").c_str()), 0);
  struct Case {
    const char* path;
    bool recursive;
    int64_t size, files, dirs;
  } cases[] = {
      {"t", true, 9, 4, 2},
      {"t", false, 5, 2, 1},
      {"t/a", true, 5, 1, 0},
  };
  for (const Case& c : cases) {
    Ctx ctx(store);
    VzoContentSummary_t summary = vzo_getContentSummary(ctx, c.path, c.recursive, nullptr);
    ASSERT_NE(summary, nullptr) << ctx.message();
    EXPECT_EQ(vzo_getContentSummaryFileSize(summary), c.size) << c.path << c.recursive;
    EXPECT_EQ(vzo_getContentSummaryFileCount(summary), c.files) << c.path << c.recursive;
    EXPECT_EQ(vzo_getContentSummaryDirectoryCount(summary), c.dirs) << c.path << c.recursive;
    vzo_freeContentSummary(summary);
  }
  Ctx missing(store);
  EXPECT_EQ(vzo_getContentSummary(missing, "nope", true, nullptr), nullptr);
  EXPECT_EQ(missing.code(), 3001);
}

// Null handles fail without a crash. Accessors answer null or 0, and frees and destroy on null do
// nothing. A context with a null store, and null path arguments, give 3004.
TEST_F(MetadataTest, NullHandlesAndArgumentsAreRefusedWithoutACrash) {
  VzoStore_t store = openStore();
  EXPECT_FALSE(vzo_mkdir(nullptr, "a", false, 0755, nullptr));
  EXPECT_EQ(vzo_getFileStatus(nullptr, "a", nullptr), nullptr);
  EXPECT_EQ(vzo_read(nullptr, nullptr, 1, nullptr), -2);
  EXPECT_EQ(vzo_getHandleCtxErrorCode(nullptr), 3004);
  EXPECT_EQ(vzo_getHandleCtxErrorMsg(nullptr), nullptr);
  EXPECT_EQ(vzo_getFileStatusPath(nullptr), nullptr);
  EXPECT_EQ(vzo_getListDirResultSize(nullptr), 0);
  EXPECT_EQ(vzo_getContentSummaryFileSize(nullptr), 0);
  vzo_freeFileStatus(nullptr);
  vzo_freeListDirResult(nullptr);
  vzo_freeContentSummary(nullptr);
  vzo_freeIOContext(nullptr);
  vzo_destroyStore(nullptr);
  vzo_freeStore(nullptr);
  const char* nullPath = nullptr;
  Ctx a(store), b(store), c(store), d(store);
  EXPECT_FALSE(vzo_remove(a, nullPath, true, nullptr));
  EXPECT_FALSE(vzo_rename(b, "x", nullPath, nullptr));
  EXPECT_EQ(vzo_listDir(c, nullPath, false, nullptr), nullptr);
  EXPECT_EQ(vzo_open(d, nullPath, VZO_OPEN_READ, 0, nullptr), nullptr);
  for (const Ctx* ctx : {&a, &b, &c, &d}) EXPECT_EQ(ctx->code(), 3004);
  Ctx noStore(nullptr);
  EXPECT_FALSE(vzo_exists(noStore, "a", nullptr));
  EXPECT_EQ(noStore.code(), 3004);
}

}  // namespace
}  // namespace vzo_test
