/*
 * Lists temporary folders through ZRDirectoryEntries and checks the order of the entries, how long
 * a kept listing is reused, and how the entry array grows. The cache test runs on a clock set by
 * hand, so ages are exact to the second.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ZRDirectoryEntries.h"
#include "ZRLibrarySettings.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

class ZRDirectoryEntriesTest : public ::testing::Test {
 protected:
  // The clock and the settings are global, so a value left behind would reach later tests.
  void TearDown() override {
    zr::sys::ClearNow();
    ZRLibrarySettings::ResetDefaults();
  }
  // First already stands on an entry, so its name is taken before Next. The walk leaves e past the
  // end, which the zero-record checks rely on.
  std::vector<std::string> Walk(ZRDirectoryEntries& e, const std::string& dir, const char* pattern, bool keep) {
    std::vector<std::string> names;
    for (bool more = e.First(dir.c_str(), pattern, keep); more; more = e.Next()) names.push_back(e.GetFilename());
    return names;
  }
};

}  // namespace

TEST_F(ZRDirectoryEntriesTest, ListingIsSortedByUniqueNumber) {
  std::string dir = zr::test::MakeTempDir("ent");
  // The long names sort by their last nine digits, not the 14-digit date before them: ...000000042
  // counts as 42, between 10 and 100. abc.in has no number and comes first as 0.
  for (const char* n : {"10.in", "9.in", "100.in", "abc.in", "20070305140309000000042.in",
                        "20070305140309000000042.in_sg", "20070305140308999999999.in", "20070305140310000000001.in"})
    zr::test::WriteFile(dir + "/" + n, "x");
  mkdir((dir + "/5.in").c_str(), 0755);  // directories are not listed
  ZRDirectoryEntries e;
  EXPECT_EQ(Walk(e, dir, "*.in*", false),
            (std::vector<std::string>{"abc.in", "20070305140310000000001.in", "9.in", "10.in",
                                      "20070305140309000000042.in", "20070305140309000000042.in_sg", "100.in",
                                      "20070305140308999999999.in"}));
  EXPECT_EQ(e.GetFileUid(), 0);  // past the end: the zero record
  EXPECT_STREQ(e.GetFilename(), "");
  EXPECT_STREQ(e.GetPathname(), "");
  EXPECT_EQ(e.GetSize(), 0u);
  EXPECT_EQ(e.GetTimeUTC(), -11644473600LL);
  // Eight files less the one ending in _sg; the folder 5.in is left out here too.
  EXPECT_EQ(e.CountFiles(dir.c_str(), "*.in", false), 7);

  ASSERT_TRUE(e.First(dir.c_str(), "10.IN", false));
  EXPECT_EQ(e.GetPathname(), dir + "/10.in");
  EXPECT_STREQ(e.GetFileUidText(), "10");
  e.Close();
  EXPECT_FALSE(e.Next());
}

TEST_F(ZRDirectoryEntriesTest, CacheHonoursItsLife) {
  std::string dir = zr::test::MakeTempDir("cache");
  zr::test::WriteFile(dir + "/1.in", "x");
  zr::sys::SetNow(1000000);
  ZRLibrarySettings::SetDirectoryCacheLife(120);
  ZRDirectoryEntries e;
  EXPECT_EQ(Walk(e, dir, "*.in", true).size(), 1u);
  zr::test::WriteFile(dir + "/2.in", "x");
  // An age equal to the life, 120, still counts as fresh.
  zr::sys::AdvanceNow(120);
  EXPECT_EQ(Walk(e, dir, "*.in", true).size(), 1u);  // cached, case of the pattern ignored below
  EXPECT_EQ(Walk(e, dir, "*.IN", true).size(), 1u);
  EXPECT_EQ(Walk(e, dir, "*.in", false).size(), 2u);  // keep = false lists again
  zr::test::WriteFile(dir + "/3.in", "x");
  zr::sys::AdvanceNow(121);
  EXPECT_EQ(Walk(e, dir, "*.in", true).size(), 3u);  // the life has passed
  zr::test::WriteFile(dir + "/4.in", "x");
  // Read lists again even with keep set and no time passed, so 4.in is seen at once.
  e.Read(dir.c_str(), "*.in", true);
  EXPECT_EQ(e.GetCount(), 4);
  EXPECT_EQ(Walk(e, dir, "*.rcpt", true).size(), 0u);  // another pattern is another listing
}

TEST_F(ZRDirectoryEntriesTest, ArrayGrowsInBoundedSteps) {
  std::string dir = zr::test::MakeTempDir("grow");
  for (int i = 0; i < 11; ++i) zr::test::WriteFile(dir + "/" + std::to_string(i) + ".in", "x");
  // Doubling would go 4, 8, 16; a capacity of 12 for 11 files shows the fixed step.
  ZRLibrarySettings::SetDirectoryEntriesCount(4);
  ZRDirectoryEntries e;
  e.Read(dir.c_str(), "*.in", true);
  EXPECT_EQ(e.GetCount(), 11);
  EXPECT_EQ(e.GetCapacity(), 12u);  // 4, then +4, then +4: never more than 4 at a time
}
