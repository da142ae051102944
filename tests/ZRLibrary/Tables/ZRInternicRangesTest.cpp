// The IP ranges: the narrowest valid range answers and counts; private
// addresses and expired ranges only through Find.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "ZRInternicRanges.h"
#include "ZRSys.h"
#include "ZRTableTestSupport.h"

namespace {

// A fixed time lets a range be placed exactly at, or one second after, its expiry.
constexpr int64_t kNow = 1700000000;

class RangesTest : public ::testing::Test {
 protected:
  void SetUp() override { zr::sys::SetNow(kNow); }
  void TearDown() override { zr::sys::ClearNow(); }
  // Adds a range and returns its key. Start and end are columns 3 and 4, the counter in column 8
  // begins at 1, and the action and expiry time are columns 9 and 10. Add takes texts, so the time
  // is formatted first.
  uint32_t Range(const char* org, const char* start, const char* end, const char* action, int64_t time) {
    char text[32];
    snprintf(text, sizeof(text), "%" PRId64, time);
    return m_Table.Add(&m_Context, {org, "", "", start, end, "", "", "", "1", action, text}, false);
  }
  int32_t Counter(uint32_t key) { return m_Table.GetIntByKey(&m_Context, key, 8, false); }

  ZRInternicRanges m_Table;
  ZRGenericHandlerContext m_Context;
};

}  // namespace

TEST_F(RangesTest, TheNarrowestValidRangeAnswersAndOnlyItCounts) {
  // The ranges overlap on purpose: this one spans 65536 addresses, the next two 256 each, and
  // "all" spans 2^32.
  uint32_t wide = Range("wide", "198.51.0.0", "198.51.255.255", "S", kNow + 100);
  uint32_t narrow = Range("narrow", "198.51.100.0", "198.51.100.255", "B", kNow + 100);
  uint32_t twin = Range("twin", "198.51.100.0", "198.51.100.255", "N", kNow + 100);
  uint32_t all = Range("all", "0.0.0.0", "255.255.255.255", "B", kNow + 100);
  Range("backwards", "192.0.2.200", "192.0.2.100", "B", kNow + 100);

  ZRGenericItem row(&m_Table, 11);
  ASSERT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.7", &row));
  EXPECT_EQ(row.Get(0), "narrow") << "the first of two equally narrow ranges";
  // The counter started at 1, so 2 means one hit; the twin and the wider range also matched but
  // stay at 1.
  EXPECT_EQ(Counter(narrow), 2);
  EXPECT_EQ(Counter(twin), 1);
  EXPECT_EQ(Counter(wide), 1);
  ASSERT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.7.7", &row));
  EXPECT_EQ(row.Get(0), "wide");
  EXPECT_EQ(Counter(wide), 2);
  // A range of 2^31 or more addresses never counts; nor one that ends
  // before it starts.
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, "203.0.113.1", &row));
  // The address lies between the two bounds of the reversed range, yet even Find, which skips the
  // expiry test, does not return it.
  EXPECT_FALSE(m_Table.Find(&m_Context, "192.0.2.150", &row));
  EXPECT_EQ(Counter(all), 1);

  char action[64] = "untouched";
  EXPECT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.8", action, sizeof(action)));
  EXPECT_STREQ(action, "B");
  // The letter is compared without regard to case, so 'b' matches the stored "B".
  EXPECT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.8", 'b'));
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, "198.51.100.8", 'S'));
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, nullptr, &row));

  // A range added later is seen at once (the parsed list follows the rows).
  uint32_t host = Range("host", "198.51.100.8", "198.51.100.8", "S", kNow + 100);
  ASSERT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.8", &row));
  EXPECT_EQ(row.Get(0), "host");
  m_Table.Del(&m_Context, host, false);
  ASSERT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.8", &row));
  EXPECT_EQ(row.Get(0), "narrow");
  // Column 4 is the end: the range now stops at .7 and no longer holds .8, which leaves the twin
  // as the narrowest match.
  m_Table.SetByKey(&m_Context, narrow, 4, "198.51.100.7", false);
  ASSERT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.8", &row));
  EXPECT_EQ(row.Get(0), "twin") << "a changed range end is seen too";
}

TEST_F(RangesTest, PrivateAddressesAndExpiredRangesOnlyThroughFind) {
  uint32_t ten = Range("ten", "10.0.0.0", "10.255.255.255", "B", kNow + 100);
  // An expiry equal to now already counts as expired, while the next range, one second later, is
  // still valid.
  uint32_t old = Range("old", "203.0.113.0", "203.0.113.255", "bs", kNow);
  uint32_t letters = Range("letters", "198.51.100.0", "198.51.100.255", "bs", kNow + 1);

  ZRGenericItem row(&m_Table, 11);
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, "10.1.2.3", &row));
  EXPECT_TRUE(m_Table.Find(&m_Context, "10.1.2.3", &row));
  EXPECT_EQ(row.Get(0), "ten");

  char action[64] = "untouched";
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, "203.0.113.5", &row));
  EXPECT_EQ(row.Get(0), "old") << "the expired best range is left in the row";
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, "203.0.113.5", 'b'));
  EXPECT_FALSE(m_Table.CheckAddress(&m_Context, "203.0.113.5", action, sizeof(action)));
  // A refused check leaves the caller's buffer as it was.
  EXPECT_STREQ(action, "untouched");
  EXPECT_TRUE(m_Table.Find(&m_Context, "203.0.113.5", &row));
  // Neither the refused checks nor the calls to Find have raised a counter.
  EXPECT_EQ(Counter(old), 1);
  EXPECT_EQ(Counter(ten), 1);

  // Lower-case letters pass the letter test, which ignores case; the
  // caller that compares "B" and "S" exactly sees neither.
  EXPECT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.1", 'S'));
  EXPECT_TRUE(m_Table.CheckAddress(&m_Context, "198.51.100.1", action, sizeof(action)));
  EXPECT_STREQ(action, "bs");
  // Starting from 1, the letter check and the buffer check each add one, giving 3.
  EXPECT_EQ(Counter(letters), 3);
}
