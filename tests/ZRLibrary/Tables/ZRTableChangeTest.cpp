// A change across tables is saved whole or not at all.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRLocalUsersPop3.h"
#include "ZRTableChange.h"
#include "ZRTableTestSupport.h"

using zr::test::Contains;
using zr::test::ReadFile;
using zr::test::TestTable;
using zr::test::WriteFile;

namespace {

// Each test runs on a fresh fixture with a folder of its own, and SetUp gives both tables a path
// there before any Commit, so that a commit has real files to write and to take back.
class ZRTableChangeTest : public ::testing::Test {
 protected:
  std::string dir = zr::test::MakeTempDir("change");
  TestTable logins{"Change Logins", {{"User", 64, nullptr, 1}, {"Mailbox", 64, nullptr, 1}}};
  TestTable addresses{"Change Addresses", {{"Address", 64, nullptr, 1}, {"Mailbox", 64, nullptr, 1}}};
  ZRGenericHandlerContext context;

  void SetUp() override {
    logins->SetFilePath(dir + "/Logins.txt");
    addresses->SetFilePath(dir + "/Addresses.txt");
  }
  // Looks in column 0 alone, for the login or the address. The form of FindI that fills an item
  // answers found or not; the form without one gives a row index, where 0 is a hit and -1 a miss.
  bool Has(ZRAbstractHandler& table, const char* text) {
    ZRGenericItem item(&table, table.GetMaxCols());
    return table.FindI(&context, 0, text, &item, true);
  }
};

}  // namespace

TEST_F(ZRTableChangeTest, EveryRowIsSavedOrNoneIsLeft) {
  ZRTableChange whole;
  whole.Add(*logins, {"ann", "ann"});
  whole.Add(*addresses, {"ann@x.test", "ann"});
  EXPECT_EQ(whole.Commit().outcome, ZRTableChange::Outcome::kSaved);
  // The leading line break ties the match to the start of a row, so a longer name ending in "ann"
  // would not pass.
  EXPECT_TRUE(Contains(ReadFile(dir + "/Logins.txt"), "\r\nann|ann|"));
  EXPECT_TRUE(Contains(ReadFile(dir + "/Addresses.txt"), "\r\nann@x.test|ann|"));

  // The second table cannot be written: the first one's row, saved
  // already, leaves its memory and its file again.
  ASSERT_EQ(mkdir((dir + "/Addresses.txt.new").c_str(), 0700), 0);
  // The folder now holds the name under which a save of addresses writes its temporary file, so
  // that table alone fails while Logins.txt stays writable.
  ZRTableChange half;
  half.Add(*logins, {"bob", "bob"});
  half.Add(*addresses, {"bob@x.test", "bob"});
  ZRTableChange::Result result = half.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kNotSaved);
  // The result names the table that failed, not the one whose row was taken back.
  EXPECT_EQ(result.table, addresses.get());
  EXPECT_NE(result.error, 0);
  EXPECT_TRUE(result.undone);
  EXPECT_FALSE(Has(*logins, "bob"));
  EXPECT_FALSE(Has(*addresses, "bob@x.test"));
  EXPECT_FALSE(Contains(ReadFile(dir + "/Logins.txt"), "bob"));
  EXPECT_TRUE(Has(*logins, "ann")) << "what was there before stays";
}

TEST_F(ZRTableChangeTest, ARefusedRowUndoesTheRowsBeforeIt) {
  TestTable tiny("Change Tiny", {{"A", 64, nullptr, 1}});
  tiny->SetFilePath(dir + "/Tiny.txt");
  tiny->SetLimit(1);
  // This row fills the table to its limit of 1, so the change's row for it must be refused.
  ASSERT_NE(tiny->Add(&context, "full", true), 0u);
  ZRTableChange change;
  change.Add(*logins, {"cy", "cy"});
  change.Add(*tiny, {"more"});
  ZRTableChange::Result result = change.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kRefused);
  // Rows count from 0 in the order they were added to the change: "cy" is row 0, "more" is row 1.
  EXPECT_EQ(result.row, 1u);
  EXPECT_FALSE(Has(*logins, "cy"));
  EXPECT_FALSE(Contains(ReadFile(dir + "/Logins.txt"), "cy"));
}

TEST_F(ZRTableChangeTest, ARowWhoseKeyIsTakenIsRefusedAndTheRowHoldingItStays) {
  TestTable keyed("Change Keyed", {{"User", 64, nullptr, 0x20000}, {"Mailbox", 64, nullptr, 1}});
  keyed->SetFilePath(dir + "/Keyed.txt");
  ASSERT_NE(keyed->Add(&context, {"dan", "theirs"}, true), 0u);
  ZRTableChange change;
  change.Add(*logins, {"dan", "dan"});
  // The key differs from "dan" only in its capitals, which is enough to make it the same key.
  change.Add(*keyed, {"DAN", "mine"});
  ZRTableChange::Result result = change.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kRefused);
  EXPECT_EQ(result.table, keyed.get());
  EXPECT_EQ(result.row, 1u);
  EXPECT_TRUE(result.undone);
  EXPECT_FALSE(Has(*logins, "dan"));
  ZRGenericItem item(keyed.get(), keyed->GetMaxCols());
  ASSERT_TRUE(keyed->FindI(&context, 0, "dan", &item, true));
  // Finding the key would not tell the two rows apart, since "DAN" matches "dan" as well; the
  // mailbox cell does.
  EXPECT_EQ(item.Get(1), "theirs") << "the row that held the key is not the change's to undo";
  EXPECT_EQ(keyed->GetCount(&context), 1);
}
