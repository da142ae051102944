// Distribution lists: Usage against local and outside senders.
#include <gtest/gtest.h>

#include "ZRDistList.h"
#include "ZRTableTestSupport.h"

TEST(ZRDistList, UsageDecidesForLocalAndOutsideSenders) {
  ZRDistList table;
  ZRGenericHandlerContext context;
  table.Add(&context, {"sales*", "a@example.test", "0"}, false);   // 0: local senders
  table.Add(&context, {"SALES*", "b@example.test", "2"}, false);   // 2: outside senders
  table.Add(&context, {"*-team", "c@example.test", "1"}, false);   // 1: both
  table.Add(&context, {"sales-team", "d@example.test", "3"}, false);  // never
  const struct {
    const char* name;
    bool local;
    int32_t first;
    int32_t second;
  } cases[] = {
      {"sales-team", true, 0, 2},
      {"sales-team", false, 1, 2},
      {"Sales-Europe", true, 0, -1},
      {"sales-europe", false, 1, -1},
      {"dev-team", true, 2, -1},
      {"dev-teams", false, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.local ? " local" : " outside"));
    int32_t first = table.Find(&context, c.name, c.local, false);
    EXPECT_EQ(first, c.first);
    if (first >= 0) {
      EXPECT_EQ(table.Next(&context, c.name, c.local, first, false), c.second);
    }
  }
  EXPECT_EQ(table.Next(&context, "sales-team", true, table.GetCount() - 1, false), -1);
  EXPECT_EQ(table.Next(&context, "sales-team", true, 100, false), -1);
  EXPECT_EQ(table.Find(&context, nullptr, true, false), -1);
  ZRDistList empty;
  EXPECT_EQ(empty.Find(&context, "sales", true, false), -1);
}
