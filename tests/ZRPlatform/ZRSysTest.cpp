/*
 * Exercises the places, path, clock, last-error and random-number calls of zr::sys. The
 * environment and the pinned clock are shared by the whole process, so a test that changes either
 * one puts it back before it ends. The clock moved from outside is checked in a helper process
 * instead, which is handed its clock file in its environment and reports through files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <cstdio>
#include <ctime>
#include <sys/wait.h>
#include <thread>
#include <sys/stat.h>

#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRSys, PlacesFollowTheEnvironment) {
  EXPECT_EQ(ProgramFolder(), zr::test::Home());
  EXPECT_EQ(RunDir(), zr::test::SysRoot() + "/run/quillmere");
  EXPECT_EQ(EtcDir(), zr::test::SysRoot() + "/etc/quillmere");
  EXPECT_EQ(LogDir(), zr::test::SysRoot() + "/var/log/quillmere");

  // ZR_HOME must be set here, since a std::string cannot be built from a null pointer.
  std::string saved = getenv("ZR_HOME");
  unsetenv("ZR_HOME");
  // Without ZR_HOME the executable's folder is used, or its parent when
  // that folder is named "bin" (test programs are built into build/bin).
  std::string dir = ExecutablePath();
  dir = dir.substr(0, dir.rfind('/'));
  // For a program at /w/build/bin/t, dir is now /w/build/bin; its last part is "/bin", so /w/build
  // is expected below.
  ASSERT_EQ(dir.substr(dir.rfind('/')), "/bin");
  EXPECT_EQ(ProgramFolder(), dir.substr(0, dir.rfind('/')));
  setenv("ZR_HOME", saved.c_str(), 1);
}

TEST(ZRSys, JoinPathAndMakeDirs) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  std::string deep = zr::test::TempRoot() + "/x/y/z";
  EXPECT_TRUE(MakeDirs(deep, 0700));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(MakeDirs(deep));  // already there
  zr::test::WriteFile(zr::test::TempRoot() + "/file", "x");
  EXPECT_FALSE(MakeDirs(zr::test::TempRoot() + "/file"));
}

TEST(ZRSys, PinnedClock) {
  SetNow(1000);
  EXPECT_EQ(Now(), 1000);
  EXPECT_EQ(NowMs(), 1000000);
  AdvanceNow(120);
  EXPECT_EQ(Now(), 1120);
  // Unpins the clock for the tests that follow; a clock still pinned at 1120 would fail the next
  // check.
  ClearNow();
  EXPECT_GT(Now(), 1700000000);
}

// A program's clock moved from outside through $ZR_CLOCK_FILE, read afresh
// at each call; without the file the clock is the real one.
TEST(ZRSys, ClockMovedFromOutside) {
  std::string dir = zr::test::MakeTempDir("clock");
  std::string clock = dir + "/clock", out = dir + "/out", go = dir + "/go";
  auto writeOffset = [&](int64_t ms) {
    // The clock file holds the raw eight bytes of a count of milliseconds, not text.
    std::string bytes(reinterpret_cast<const char*>(&ms), sizeof ms);
    ASSERT_TRUE(zr::test::WriteFile(clock, bytes));
  };
  writeOffset(int64_t(3600) * 1000);
  pid_t pid = zr::test::Spawn({zr::test::HelperPath("zrplat_clock"), out, go}, {"ZR_CLOCK_FILE=" + clock});
  ASSERT_GT(pid, 0);
  // A non-empty first report shows that the helper has read the one-hour offset, so the offset may
  // change now.
  ASSERT_TRUE(zr::test::Eventually([&] { return !zr::test::ReadFile(out + ".1").empty(); }));
  writeOffset(int64_t(7200) * 1000);
  // The go file is made only after the new offset is written; made earlier, it could let the
  // helper report the old hour twice.
  zr::test::WriteFile(go, "");
  int status = zr::test::WaitChild(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  long long moved1 = 0, now1 = 0, moved2 = 0, now2 = 0;
  ASSERT_EQ(sscanf(zr::test::ReadFile(out + ".1").c_str(), "%lld %lld", &moved1, &now1), 2);
  ASSERT_EQ(sscanf(zr::test::ReadFile(out).c_str(), "%lld %lld", &moved2, &now2), 2);
  int64_t real = time(nullptr);
  EXPECT_EQ(moved1, 1);
  EXPECT_EQ(moved2, 1);
  EXPECT_NEAR(double(now1), double(real + 3600), 30);
  EXPECT_NEAR(double(now2), double(real + 7200), 30);

  ASSERT_EQ(zr::test::Run({zr::test::HelperPath("zrplat_clock"), out, go}), 0);
  ASSERT_EQ(sscanf(zr::test::ReadFile(out).c_str(), "%lld %lld", &moved1, &now1), 2);  // go exists already
  EXPECT_EQ(moved1, 0);
  EXPECT_NEAR(double(now1), double(time(nullptr)), 30);
}

TEST(ZRSys, LastErrorIsPerThread) {
  SetLastError(5);
  uint32_t other = 1;
  // Starting from 1 makes the 0 prove that the new thread really stored its own value.
  std::thread([&] { other = LastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(LastError(), 5u);
}

TEST(ZRSys, RandomBytesDiffer) {
  std::set<uint64_t> seen;
  // A set drops duplicates, so 64 entries remain only if no two draws were equal.
  for (int i = 0; i < 64; i++) seen.insert(Random64());
  EXPECT_EQ(seen.size(), 64u);
}
