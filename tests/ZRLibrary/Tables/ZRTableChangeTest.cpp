// A change across tables is saved whole or not at all, and a table's rows
// can be put back to what its file holds.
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
  EXPECT_TRUE(Contains(ReadFile(dir + "/Logins.txt"), "\r\nann|ann|"));
  EXPECT_TRUE(Contains(ReadFile(dir + "/Addresses.txt"), "\r\nann@x.test|ann|"));

  // The second table cannot be written: the first one's row, saved
  // already, leaves its memory and its file again.
  ASSERT_EQ(mkdir((dir + "/Addresses.txt.new").c_str(), 0700), 0);
  ZRTableChange half;
  half.Add(*logins, {"bob", "bob"});
  half.Add(*addresses, {"bob@x.test", "bob"});
  ZRTableChange::Result result = half.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kNotSaved);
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
  ASSERT_NE(tiny->Add(&context, "full", true), 0u);
  ZRTableChange change;
  change.Add(*logins, {"cy", "cy"});
  change.Add(*tiny, {"more"});
  ZRTableChange::Result result = change.Commit();
  EXPECT_EQ(result.outcome, ZRTableChange::Outcome::kRefused);
  EXPECT_EQ(result.row, 1u);
  EXPECT_FALSE(Has(*logins, "cy"));
  EXPECT_FALSE(Contains(ReadFile(dir + "/Logins.txt"), "cy"));
}

TEST_F(ZRTableChangeTest, RevertPutsBackWhatTheFileHolds) {
  WriteFile(dir + "/Logins.txt", "dan|dan|\r\n");
  ASSERT_TRUE(logins->Load(&context));
  logins->Add(&context, {"eve", "eve"}, true);
  ASSERT_TRUE(logins->RevertToFile(&context));
  EXPECT_FALSE(Has(*logins, "eve"));
  EXPECT_TRUE(Has(*logins, "dan"));
  EXPECT_FALSE(logins->IsModified());
  // A file that is not there holds no rows; one that cannot be read
  // changes nothing.
  addresses->Add(&context, {"x@x.test", "x"}, true);
  ASSERT_TRUE(addresses->RevertToFile(&context));
  EXPECT_EQ(addresses->GetCount(&context), 0);
  logins->Add(&context, {"fay", "fay"}, true);
  logins->SetFilePath(dir);  // a folder
  EXPECT_FALSE(logins->RevertToFile(&context));
  EXPECT_TRUE(Has(*logins, "fay"));
}

TEST_F(ZRTableChangeTest, RevertKeepsWhatLiveSessionsHold) {
  ZRLocalUsersPop3 users;
  users.SetFilePath(dir + "/LocalPop3Users.txt");
  WriteFile(dir + "/LocalPop3Users.txt", "ann|pw|ann|0|||0||\r\n");
  ASSERT_TRUE(users.Load(&context));
  int32_t row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, "ann");
  ASSERT_GE(row, 0);
  uint32_t key = users.GetKey(&context, row, true);
  ASSERT_TRUE(users.SetByKey(&context, key, ZRLocalUsersPop3::kColumnSessionId, "s-1", true));
  ASSERT_TRUE(users.SetTimeByKey(&context, key, ZRLocalUsersPop3::kColumnSessionTime, 1700000000, true));
  // The save that failed changed ann's password (a web password change
  // keeps the session that made it): the password goes back, the session stays.
  ASSERT_TRUE(users.SetByKey(&context, key, ZRLocalUsersPop3::kColumnPassword, "new", true));
  users.Add(&context, {"bob", "pw", "bob"}, true);
  ASSERT_TRUE(users.RevertToFile(&context));
  EXPECT_LT(users.FindI(&context, ZRLocalUsersPop3::kColumnUser, "bob"), 0);
  row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, "ann");
  ASSERT_GE(row, 0);
  EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnSessionId), "s-1");
  EXPECT_EQ(users.GetTime(&context, row, ZRLocalUsersPop3::kColumnSessionTime), 1700000000);
  EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnPassword), "pw");
  EXPECT_FALSE(users.IsModified());
}
