// Trees of any depth are listed, summarised and removed without crashing:
// on a thread with a small stack, below the open-file limit, and with
// branches that make the walk come back to levels it had let go of.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace vzo_test {
namespace {

// Runs body on a thread with a stack of stackBytes and waits for it.
void onSmallStack(size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Runs body in a forked child and returns its exit status (0: all held).
// The child reports what failed on standard error.
int inChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class DeepTreeTest : public StoreTest {
 protected:
  // A chain of depth directories "d" under dir (made if missing), made
  // through descriptors so that no path string grows with it.
  void makeChain(const std::string& dir, int depth) {
    mkdirLocal(dir);
    int fd = ::open(local(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
      ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      ASSERT_GE(next, 0) << i;
      fd = next;
    }
    ::close(fd);
  }

  // A comb under dir: every level holds a directory "d" (the next level), an
  // empty directory "e" and a file "f" of one byte; the last level holds "f"
  // only. After the whole of d's subtree a walk comes back for e and f.
  // Returns the store paths a recursive listing of dir gives, in order.
  std::vector<std::string> makeComb(const std::string& dir, int depth) {
    mkdirLocal(dir);
    int fd = ::open(local(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> levels{"/" + dir};
    for (int i = 0; i < depth; ++i) {
      EXPECT_EQ(::mkdirat(fd, "e", 0755), 0);
      makeFile(fd);
      EXPECT_EQ(::mkdirat(fd, "d", 0755), 0);
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      levels.push_back(levels.back() + "/d");
    }
    makeFile(fd);
    ::close(fd);
    std::vector<std::string> expected{levels.back() + "/f"};
    for (int i = depth - 1; i >= 0; --i) {
      std::vector<std::string> around{levels[i] + "/d"};
      around.insert(around.end(), expected.begin(), expected.end());
      around.push_back(levels[i] + "/e");
      around.push_back(levels[i] + "/f");
      expected.swap(around);
    }
    return expected;
  }

  static void makeFile(int dir) {
    int file = ::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, "x", 1), 1);
    ::close(file);
  }

  struct Summary {
    int32_t code = -1;
    int64_t files = -1;
    int64_t size = -1;
    int64_t directories = -1;
  };

  static Summary summaryOf(VzoStore_t store, const char* path) {
    Ctx ctx(store);
    VzoContentSummary_t summary = vzo_getContentSummary(ctx, path, true, nullptr);
    Summary result;
    result.code = ctx.code();
    if (summary) {
      result.files = vzo_getContentSummaryFileCount(summary);
      result.size = vzo_getContentSummaryFileSize(summary);
      result.directories = vzo_getContentSummaryDirectoryCount(summary);
    }
    vzo_freeContentSummary(summary);
    return result;
  }

  static bool removeTree(VzoStore_t store, const char* path, std::string* message) {
    Ctx ctx(store);
    bool removed = vzo_remove(ctx, path, true, nullptr);
    *message = ctx.message();
    return removed;
  }
};

// Far deeper than a walk recursing once per level could go on this stack.
TEST_F(DeepTreeTest, ADeepChainIsListedSummarisedAndRemovedOnASmallStack) {
  constexpr int kDepth = 5000;
  makeChain("chain", kDepth);
  writeLocal("chain/z", "12345");
  VzoStore_t store = openStore();
  onSmallStack(256 * 1024, [&] {
    Listing tree = listingOf(store, "chain", true);
    ASSERT_EQ(tree.code, 0) << tree.message;
    ASSERT_EQ(tree.paths.size(), static_cast<size_t>(kDepth) + 1);
    std::string deepest = "/chain";
    for (int i = 0; i < kDepth; ++i) deepest += "/d";
    EXPECT_EQ(tree.paths[kDepth - 1], deepest);
    EXPECT_EQ(tree.paths[kDepth], "/chain/z") << "the chain's subtree comes before z";

    Summary summary = summaryOf(store, "chain");
    EXPECT_EQ(summary.code, 0);
    EXPECT_EQ(summary.directories, kDepth);
    EXPECT_EQ(summary.files, 1);
    EXPECT_EQ(summary.size, 5);

    std::string message;
    EXPECT_TRUE(removeTree(store, "chain", &message)) << message;
  });
  EXPECT_FALSE(localExists("chain"));
}

// A comb deeper than the descriptors a walk keeps: coming back up, every
// level is opened again to list, count and remove what remains in it.
TEST_F(DeepTreeTest, LevelsLetGoOfAreOpenedAgainInTheListingOrder) {
  constexpr int kDepth = 300;
  std::vector<std::string> expected = makeComb("comb", kDepth);
  VzoStore_t store = openStore();
  Listing tree = listingOf(store, "comb", true);
  ASSERT_EQ(tree.code, 0) << tree.message;
  EXPECT_EQ(tree.paths, expected);
  Summary summary = summaryOf(store, "comb");
  EXPECT_EQ(summary.directories, 2 * kDepth);
  EXPECT_EQ(summary.files, kDepth + 1);
  EXPECT_EQ(summary.size, kDepth + 1);
  std::string message;
  EXPECT_TRUE(removeTree(store, "comb", &message)) << message;
  EXPECT_FALSE(localExists("comb"));
}

// With few descriptors left to the process, deep walks still complete;
// with none, calls fail with the store's code and the system's text.
TEST_F(DeepTreeTest, AnOpenFileLimitCostsWalksNoDepthAndNothingElseFails) {
  constexpr int kDepth = 200;
  std::vector<std::string> expected = makeComb("comb", kDepth);
  makeChain("chain", 1500);
  VzoStore_t store = openStore();
  int status = inChild([&]() -> int {
    // Room for a handful of descriptors beyond those open now.
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    struct rlimit limit = {static_cast<rlim_t>(lowest + 6), static_cast<rlim_t>(lowest + 6)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    Listing tree = listingOf(store, "comb", true);
    if (tree.code != 0 || tree.paths != expected) {
      std::fprintf(stderr, "comb listing: %d %s\n", tree.code, tree.message.c_str());
      return 1;
    }
    Summary summary = summaryOf(store, "comb");
    if (summary.code != 0 || summary.directories != 2 * kDepth) return 2;
    std::string message;
    if (!removeTree(store, "comb", &message) || !removeTree(store, "chain", &message)) {
      std::fprintf(stderr, "remove: %s\n", message.c_str());
      return 3;
    }
    // No descriptor left at all: a clean failure.
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    Listing none = listingOf(store, "/", true);
    std::string text = std::strerror(EMFILE);
    if (none.code != 3009 || none.message.find(text) == std::string::npos) {
      std::fprintf(stderr, "no descriptors: %d %s\n", none.code, none.message.c_str());
      return 4;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(localExists("comb"));
  EXPECT_FALSE(localExists("chain"));
}

}  // namespace
}  // namespace vzo_test
