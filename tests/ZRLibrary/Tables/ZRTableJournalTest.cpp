// Changes kept by maker: a save that fails for one maker takes back its
// changes alone (rows it added, cells it changed, rows it removed), while
// the others' stay for the next save, also where two makers changed one
// cell or one removed a row the other added; what a live session holds is
// never taken back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRChangeMaker.h"
#include "ZRLocalUsersPop3.h"
#include "ZRTableTestSupport.h"

using zr::test::Contains;
using zr::test::ReadFile;
using zr::test::TestTable;
using zr::test::WriteFile;

namespace {

constexpr ZRChangeMaker::Id kAnn = 11, kBob = 22;

class ZRTableJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRGenericHandler::SetJournaling(true); }
  void TearDown() override { ZRGenericHandler::SetJournaling(false); }

  std::string dir = zr::test::MakeTempDir("journal");
  ZRGenericHandlerContext context;

  // The table's rows as "key-cell|cell|" lines, in key-cell order.
  static std::string Rows(ZRGenericHandler& table) {
    std::vector<std::string> lines;
    for (int32_t row = 0; row < table.GetCount(); ++row)
      lines.push_back(table.Get(nullptr, row, 0) + "|" + table.Get(nullptr, row, 1) + "|");
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }
  uint32_t KeyOf(ZRGenericHandler& table, const char* text) {
    int32_t row = table.FindI(&context, 0, text);
    return row < 0 ? 0 : table.GetKey(&context, row, true);
  }
};

}  // namespace

TEST_F(ZRTableJournalTest, AFailedSaveTakesBackOnlyItsMakersChanges) {
  TestTable users("Journal Users", {{"User", 64, nullptr, 0x20000}, {"Password", 64, nullptr, 1}});
  std::string file = dir + "/Users.txt";
  users->SetFilePath(file);
  WriteFile(file, "a1|p|\r\na2|p|\r\nb1|p|\r\nb2|p|\r\nboth|p|\r\ncross|p|\r\nrename|p|\r\n");
  ASSERT_TRUE(users->Load(&context));
  {
    ZRChangeMaker::Scope ann(kAnn);
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "a1"), 1, "ann", true));
    ASSERT_TRUE(users->Del(&context, KeyOf(*users, "a2"), true));
    ASSERT_NE(users->Add(&context, {"a3", "ann"}, true), 0u);
    ASSERT_NE(users->Add(&context, {"a4", "ann"}, true), 0u);
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "both"), 1, "ann", true));
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "rename"), 0, "renamed", true));
  }
  {
    ZRChangeMaker::Scope bob(kBob);
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "b1"), 1, "bob", true));
    ASSERT_TRUE(users->Del(&context, KeyOf(*users, "b2"), true));
    ASSERT_NE(users->Add(&context, {"b3", "bob"}, true), 0u);
    // Bob's change of a cell Ann changed before him, and of one she changes after him.
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "both"), 1, "bob", true));
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "cross"), 1, "bob", true));
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "a3"), 1, "bob", true));
    ASSERT_TRUE(users->Del(&context, KeyOf(*users, "a4"), true));
  }
  {
    ZRChangeMaker::Scope ann(kAnn);
    ASSERT_TRUE(users->SetByKey(&context, KeyOf(*users, "cross"), 1, "ann", true));
  }

  // Ann's save cannot be written: hers go, Bob's stay, in memory and for the next save.
  ASSERT_EQ(mkdir((file + ".new").c_str(), 0700), 0);
  EXPECT_FALSE(users->Save(&context));
  users->UndoChangesOf(&context, kAnn);
  std::string afterUndo = "a1|p|\na2|p|\nb1|bob|\nb3|bob|\nboth|bob|\ncross|bob|\nrename|p|\n";
  EXPECT_EQ(Rows(*users), afterUndo);
  EXPECT_TRUE(users->IsModified()) << "Bob's changes are still to be saved";
  EXPECT_TRUE(Contains(zr::test::DailyLog(), "GHD: Unsaved Changes of One Client Taken Back from Journal Users: "
                                             "1 Row(s) Removed, 3 Cell(s) Restored, 1 Row(s) Put Back"));

  // Taking back a maker with nothing left changes nothing.
  users->UndoChangesOf(&context, kAnn);
  EXPECT_EQ(Rows(*users), afterUndo);

  // Bob's save writes his changes and none of Ann's.
  ASSERT_EQ(rmdir((file + ".new").c_str()), 0);
  ASSERT_TRUE(users->Save(&context));
  std::string saved = ReadFile(file);
  for (const char* line : {"\r\na1|p|", "\r\na2|p|", "\r\nb1|bob|", "\r\nb3|bob|", "\r\nboth|bob|", "\r\ncross|bob|"})
    EXPECT_TRUE(Contains(saved, line)) << line << "\n" << saved;
  EXPECT_FALSE(Contains(saved, "ann") || Contains(saved, "b2|") || Contains(saved, "a3|")) << saved;
  EXPECT_FALSE(users->IsModified());

  // After a save nothing is left to take back: the file holds it.
  users->UndoChangesOf(&context, kBob);
  EXPECT_EQ(Rows(*users), afterUndo);
}

TEST_F(ZRTableJournalTest, ARowComesBackWithTheOthersChangesAndAnEmptyJournalIsSaved) {
  TestTable users("Journal Rows", {{"User", 64, nullptr, 0x20000}, {"Password", 64, nullptr, 1}});
  std::string file = dir + "/Rows.txt";
  users->SetFilePath(file);
  WriteFile(file, "kept|p|\r\n");
  ASSERT_TRUE(users->Load(&context));
  uint32_t kept = KeyOf(*users, "kept");
  {
    ZRChangeMaker::Scope bob(kBob);
    ASSERT_TRUE(users->SetByKey(&context, kept, 1, "bob", true));
  }
  {
    ZRChangeMaker::Scope ann(kAnn);
    ASSERT_TRUE(users->Del(&context, kept, true));
    ASSERT_NE(users->Add(&context, {"new", "ann"}, true), 0u);
  }
  users->UndoChangesOf(&context, kAnn);
  EXPECT_EQ(Rows(*users), "kept|bob|\n") << "the row Ann removed, with Bob's change";
  EXPECT_EQ(KeyOf(*users, "kept"), kept) << "under its own key";
  users->UndoChangesOf(&context, kBob);
  EXPECT_EQ(Rows(*users), "kept|p|\n");
  EXPECT_FALSE(users->IsModified()) << "nobody's change is left: the rows are the file's";

  // A rename taken back to a key another maker gave a row meanwhile
  // keeps both rows (never two of one key).
  {
    ZRChangeMaker::Scope ann(kAnn);
    ASSERT_TRUE(users->SetByKey(&context, kept, 0, "moved", true));
  }
  {
    ZRChangeMaker::Scope bob(kBob);
    ASSERT_NE(users->Add(&context, {"kept", "bob"}, true), 0u);
  }
  users->UndoChangesOf(&context, kAnn);
  EXPECT_EQ(Rows(*users), "kept|bob|\nmoved|p|\n");
}

TEST_F(ZRTableJournalTest, LiveSessionsAreNeverTakenBack) {
  ZRLocalUsersPop3 users;
  users.SetFilePath(dir + "/LocalPop3Users.txt");
  WriteFile(dir + "/LocalPop3Users.txt", "ann|pw|ann|0|||0||\r\n");
  ASSERT_TRUE(users.Load(&context));
  uint32_t key = KeyOf(users, "ann");
  ZRChangeMaker::Scope web(kAnn);
  ASSERT_TRUE(users.SetByKey(&context, key, ZRLocalUsersPop3::kColumnSessionId, "s-1", true));
  ASSERT_TRUE(users.SetTimeByKey(&context, key, ZRLocalUsersPop3::kColumnSessionTime, 1700000000, true));
  // The failed save changed ann's password (a web password change keeps
  // the session that made it): the password goes back, the session stays.
  ASSERT_TRUE(users.SetByKey(&context, key, ZRLocalUsersPop3::kColumnPassword, "new", true));
  ASSERT_NE(users.Add(&context, {"bob", "pw", "bob"}, true), 0u);
  users.UndoChangesOf(&context, kAnn);
  EXPECT_LT(users.FindI(&context, ZRLocalUsersPop3::kColumnUser, "bob"), 0);
  int32_t row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, "ann");
  ASSERT_GE(row, 0);
  EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnSessionId), "s-1");
  EXPECT_EQ(users.GetTime(&context, row, ZRLocalUsersPop3::kColumnSessionTime), 1700000000);
  EXPECT_EQ(users.Get(&context, row, ZRLocalUsersPop3::kColumnPassword), "pw");
  EXPECT_FALSE(users.IsModified());
}
