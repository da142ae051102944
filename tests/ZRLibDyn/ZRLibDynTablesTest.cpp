// Table getters: rows by index, the capacity rules, the X family by
// data-set name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZRLibDynTestSupport.h"

namespace {

// The index of the user's row (rows stand in the table's sort order).
int RowOf(const char* user) {
  char name[64];
  // The match is case-sensitive, so "dave" does not find the row "Dave". An absent name gives -1,
  // which GetPUUsername treats as out of range and answers with 0.
  for (int row = 0; row < GetPUCount(); ++row)
    if (GetPUUsername(row, name, sizeof name) > 0 && strcmp(name, user) == 0) return row;
  return -1;
}

TEST(ZRLibDynTables, RowsByIndexAndTheCapacityRules) {
  zr::test::StartWebLibrary();
  char buffer[64];
  EXPECT_EQ(GetDKCount(), 0);
  // DeniedKeywords.txt is written empty, so row 0 is already past the end: the getter returns 0
  // and still writes an empty string.
  EXPECT_EQ(GetDKKeyword(0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");

  int users = GetPUCount();
  ASSERT_GE(users, 6);
  int alice = RowOf("alice");
  ASSERT_GE(alice, 0);
  EXPECT_EQ(GetPUUsername(alice, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "alice");
  EXPECT_EQ(GetPUReadOnly(RowOf("frank")), 1);
  EXPECT_EQ(GetPUReadOnly(alice), 0);
  // Rows run from 0 to users - 1, so this index is the first past the end. The result is the same
  // 0 as for a row that is not read-only.
  EXPECT_EQ(GetPUReadOnly(users), 0);
  EXPECT_EQ(GetPUUsername(users, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetPUUsername(-1, buffer, sizeof buffer), 0);

  struct Capacity {
    int capacity;
    int username;  // copied with capacity - 1: at most capacity - 2 characters
    int action;    // copied with the whole capacity: capacity - 1
  } capacities[] = {{1, 0, 0}, {2, 0, 1}, {3, 1, 2}, {6, 4, 4}};
  for (const Capacity& c : capacities) {
    // The fill holds no zero byte, so a terminator found afterwards was written by the getter.
    // With capacity 3, "alice" comes back as "a" (1) and "DENY" as "DE" (2); with capacity 6 they
    // are "alic" (4) and the whole "DENY" (4).
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(GetPUUsername(alice, buffer, c.capacity), c.username) << c.capacity;
    EXPECT_EQ(strlen(buffer), size_t(c.username));
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(GetIRAction(0, buffer, c.capacity), c.action) << c.capacity;
    EXPECT_EQ(std::string(buffer, size_t(c.action)), std::string("DENY").substr(0, size_t(c.action)));
    // At capacity 6 the text and its terminator end at index 4, so a zero at index 5 can only come
    // from the padding.
    EXPECT_EQ(buffer[c.capacity - 1], '\0') << "the whole buffer is zeroed";
  }
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(GetPUUsername(alice, buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'z') << "a capacity below 1 leaves the buffer alone";

  EXPECT_EQ(GetIRCount(), 1);
  EXPECT_EQ(GetIRCounter(0), 7);
  EXPECT_EQ(GetIRValidity(0), int64_t(1700000000));
  EXPECT_EQ(GetIRServer(0, buffer, sizeof buffer), 14);
  EXPECT_STREQ(buffer, "whois.ripe.net");
  EXPECT_GT(GetPUFilename(buffer, sizeof buffer), 0);
  EXPECT_NE(strstr(buffer, "LocalPop3Users.txt"), nullptr);
}

TEST(ZRLibDynTables, AnyTableByItsDataSetName) {
  zr::test::StartWebLibrary();
  EXPECT_EQ(GetXCount("local pop3 users"), GetPUCount());
  EXPECT_EQ(GetXCount("no such table"), 0);
  // Nine is the number of headings in the first line of LocalPop3Users.txt. Columns count from 0,
  // so Password is column 1 and Session ID column 4.
  EXPECT_EQ(GetXCols("Local Pop3 Users"), 9);
  EXPECT_EQ(GetXPasswordFlag("Local Pop3 Users", 1), 1);
  EXPECT_EQ(GetXPasswordFlag("Local Pop3 Users", 0), 0);
  EXPECT_EQ(GetXFlag("Local Pop3 Users", 99), 0);
  char buffer[64];
  EXPECT_EQ(GetXHeader("Local Pop3 Users", 4, buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "Session ID");
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(GetXHeader("no such table", 0, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 'z') << "no table: the buffer is left alone";
  // A row number found through the GetPU getters also fits the X getters, whatever the case of the
  // data-set name.
  EXPECT_EQ(GetXText("LOCAL POP3 USERS", RowOf("bob"), 0, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "bob");
  EXPECT_EQ(ReLoadX("Internic Ranges"), 1);
  EXPECT_EQ(ReLoadX("no such table"), 0);
  EXPECT_EQ(TriggerX("no such table"), 0);
}

}  // namespace
