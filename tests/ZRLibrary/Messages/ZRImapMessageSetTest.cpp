// Message sets resolved against a snapshot, by sequence number and by UID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRImapMessageSet.h"

namespace {

std::vector<ZRMailStore::Item> Snapshot(std::vector<int64_t> uids) {
  std::vector<ZRMailStore::Item> out;
  for (int64_t uid : uids) {
    ZRMailStore::Item m;
    m.uid = uid;
    out.push_back(m);
  }
  return out;
}

// The 1-based sequence numbers the set names, "BAD" for an invalid set.
std::string Resolve(const char* text, bool byUid, const std::vector<ZRMailStore::Item>& snapshot) {
  ZRImapMessageSet set;
  if (!set.Parse(text)) return "BAD";
  std::vector<size_t> positions;
  if (!set.Resolve(snapshot, byUid, &positions)) return "BAD";
  std::string out;
  for (size_t p : positions) out += (out.empty() ? "" : ",") + std::to_string(p + 1);
  return out;
}

TEST(ZRImapMessageSet, ResolvesAgainstTheSnapshot) {
  auto five = Snapshot({3, 5, 9, 12, 40});
  struct Case {
    const char* set;
    bool byUid;
    const char* want;
  } cases[] = {
      {"*", false, "5"},            // the last message, not nothing
      {"3:5", false, "3,4,5"},
      {"5:3", false, "3,4,5"},      // reversed ranges are the same range
      {"*:4", false, "4,5"},
      {"2:*", false, "2,3,4,5"},
      {"4,1:2,2", false, "1,2,4"},  // mailbox order, each message once
      {"6", false, "BAD"},          // above EXISTS
      {"1:6", false, "BAD"},
      {"0", false, "BAD"},
      {"1:x", false, "BAD"},
      {"999:*", true, "5"},         // n:* always names the highest UID
      {"*", true, "5"},
      {"4:10", true, "2,3"},        // UIDs without a message are skipped
      {"10:4", true, "2,3"},
      {"6:8,41:50", true, ""},      // no such UIDs: nothing, no error
      {"1:*", true, "1,2,3,4,5"},
      {"12,3", true, "1,4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Resolve(c.set, c.byUid, five), c.want) << c.set << (c.byUid ? " by UID" : "");
}

TEST(ZRImapMessageSet, EmptyMailbox) {
  auto none = Snapshot({});
  EXPECT_EQ(Resolve("*", false, none), "");
  EXPECT_EQ(Resolve("1:*", false, none), "BAD");
  EXPECT_EQ(Resolve("1:*", true, none), "");
  EXPECT_EQ(Resolve("*", true, none), "");
}

TEST(ZRImapMessageSet, ManyRangesAndLargeUids) {
  // More ranges than any fixed table held; every one counts.
  std::string text;
  for (int i = 1; i <= 3000; i += 2) text += (text.empty() ? "" : ",") + std::to_string(i);
  std::vector<int64_t> uids;
  for (int i = 1; i <= 3000; ++i) uids.push_back(i);
  ZRImapMessageSet set;
  ASSERT_TRUE(set.Parse(text));
  std::vector<size_t> positions;
  ASSERT_TRUE(set.Resolve(Snapshot(uids), false, &positions));
  EXPECT_EQ(positions.size(), 1500u);
  EXPECT_EQ(positions.back(), 2998u);
  // UIDs compare as unsigned 32-bit numbers.
  EXPECT_EQ(Resolve("4000000000:*", true, Snapshot({7, 4000000001LL})), "2");
  EXPECT_TRUE(set.Parse("7:*"));
  EXPECT_TRUE(set.Contains(3, 3));  // "*" below the other end
  EXPECT_FALSE(set.Contains(2, 3));
}

}  // namespace
