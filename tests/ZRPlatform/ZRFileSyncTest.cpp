#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZRFileSync.h"
#include "ZRTestSupport.h"

namespace {

// Callers of one folder share its syncs: every one of many concurrent
// callers still returns true, and a folder that cannot be synced reports
// its error to each of its callers, also while another folder's callers
// succeed.
TEST(ZRFileSync, SharedFolderSyncsAnswerEveryCaller) {
  std::string folder = zr::test::MakeTempDir("sync");
  std::string missing = folder + "/missing";
  std::atomic<int> good{0}, bad{0}, wrongError{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 4 == 0) {
          errno = 0;
          if (zr::sys::SyncFolder(missing)) continue;
          ++bad;
          if (errno != ENOENT) ++wrongError;
        } else if (zr::sys::SyncFolder(folder)) {
          ++good;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 12 * 50);
  EXPECT_EQ(bad.load(), 4 * 50);
  EXPECT_EQ(wrongError.load(), 0);
}

TEST(ZRFileSync, StreamSyncReportsEarlierWriteErrors) {
  std::string folder = zr::test::MakeTempDir("sync");
  FILE* f = fopen((folder + "/a").c_str(), "w");
  ASSERT_TRUE(f);
  fputs("text", f);
  EXPECT_TRUE(zr::sys::SyncStream(f));
  fclose(f);
  // A write that failed (here: to a read-only stream) shows at the sync.
  FILE* r = fopen((folder + "/a").c_str(), "r");
  ASSERT_TRUE(r);
  fputs("more", r);
  EXPECT_FALSE(zr::sys::SyncStream(r));
  fclose(r);
  EXPECT_FALSE(zr::sys::SyncStream(nullptr));
}

}  // namespace
