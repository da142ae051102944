#include <gtest/gtest.h>

#include "ZRDirectoryTable.h"
#include "ZRLibrarySettings.h"
#include "ZRTestSupport.h"

namespace {

class ZRDirectoryTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRLibrarySettings::SetDirectoryTableCount(4);
    for (int i = 0; i < 6; ++i) {
      dirs.push_back(zr::test::MakeTempDir("tab"));
      zr::test::WriteFile(dirs.back() + "/1.in", "x");
      zr::test::WriteFile(dirs.back() + "/2.in", "x");
    }
  }
  void TearDown() override { ZRLibrarySettings::ResetDefaults(); }
  std::vector<std::string> dirs;
};

}  // namespace

TEST_F(ZRDirectoryTableTest, SlotsAreReusedAndEvictedFromTheCursor) {
  ZRDirectoryTable t;
  EXPECT_EQ(t.GetCapacity(), 4);
  int slots[4];
  for (int i = 0; i < 4; ++i) {
    slots[i] = t.First(dirs[i].c_str(), "*.in", true);
    EXPECT_EQ(slots[i], i + 1);
  }
  EXPECT_EQ(t.First(dirs[1].c_str(), "*.IN", true), 2);  // the cached listing, found without case
  EXPECT_EQ(t.GetUseCount(2), 2);
  t.Close(2);
  t.Close(2);
  t.Close(1);
  EXPECT_EQ(t.FindOneEntry(dirs[3].c_str(), "*.in"), 3);
  EXPECT_EQ(t.FindOneEntry(dirs[5].c_str(), "*.in"), -1);

  // Slots 1 and 2 are idle: the fifth directory takes the first idle one
  // from the cursor (0), the sixth the next idle one after the moved cursor.
  EXPECT_EQ(t.First(dirs[4].c_str(), "*.in", true), 1);
  EXPECT_EQ(t.GetCursor(), 1);
  EXPECT_EQ(t.First(dirs[5].c_str(), "*.in", true), 2);
  EXPECT_EQ(t.FindOneEntry(dirs[0].c_str(), "*.in"), -1);
  EXPECT_STREQ(t.GetFilename(1), "1.in");
  EXPECT_EQ(t.GetFileUidValue(1), 1);
  EXPECT_STREQ(t.GetFileUid(1), "1");
  EXPECT_EQ(t.Next(1), 1);
  EXPECT_EQ(t.Next(1), 0);

  EXPECT_EQ(t.CountFiles(dirs[5].c_str(), "*.in", true), 2);
  EXPECT_STREQ(t.GetFilename(0), "");
  EXPECT_STREQ(t.GetFilename(5), "");
  EXPECT_EQ(t.Next(9), 0);
  EXPECT_FALSE(t.IsDirectory(-1));
}

TEST_F(ZRDirectoryTableTest, BusySlotAtCursorIsResetUnderItsWalkers) {
  ZRDirectoryTable t;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(t.First(dirs[i].c_str(), "*.in", true), i + 1);
  EXPECT_STREQ(t.GetFilename(1), "1.in");
  // Every slot is in use: the slot at the cursor is taken from its walker.
  EXPECT_EQ(t.First(dirs[4].c_str(), "*.in", true), 1);
  EXPECT_EQ(t.GetUseCount(1), 2);
  EXPECT_EQ(t.GetCursor(), 1);
  EXPECT_EQ(t.FindOneEntry(dirs[0].c_str(), "*.in"), -1);
}

TEST_F(ZRDirectoryTableTest, ResetOfABusySlotWaitsForItsLastWalker) {
  ZRDirectoryTable t;
  int slot = t.First(dirs[0].c_str(), "*.in", true);
  ASSERT_EQ(slot, 1);
  EXPECT_EQ(t.First(dirs[0].c_str(), "*.in", true), 1);
  t.Reset(slot);
  EXPECT_TRUE(t.IsResetPending(slot));
  EXPECT_STREQ(t.GetFilename(slot), "1.in");  // still readable by its walkers
  t.Close(slot);
  EXPECT_EQ(t.FindOneEntry(dirs[0].c_str(), "*.in"), 0);
  t.Close(slot);
  EXPECT_EQ(t.FindOneEntry(dirs[0].c_str(), "*.in"), -1);  // reset by the last Close
  EXPECT_TRUE(t.IsResetPending(slot));                      // until a Reset of the idle slot
  t.Reset(slot);
  EXPECT_FALSE(t.IsResetPending(slot));

  t.First(dirs[1].c_str(), "*.in", true);
  t.Close(1);
  t.Reset(dirs[1].c_str(), "*.in");
  EXPECT_EQ(t.FindOneEntry(dirs[1].c_str(), "*.in"), -1);
  t.First(dirs[2].c_str(), "*.in", true);
  t.ResetAll();
  EXPECT_EQ(t.FindOneEntry(dirs[2].c_str(), "*.in"), -1);
}
