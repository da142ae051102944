// What a table cell may hold, asked on every path of the table engine (and
// so of every writer above it): a cell the table file cannot keep as it
// stands, a mailbox name, a number of its column; keyword tables that keep
// the blanks of their keywords from the add through the file and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRDeniedKeywords.h"
#include "ZRFriendKeywords.h"
#include "ZRLocalUsersPop3.h"
#include "ZRTableCell.h"
#include "ZRTableKey.h"
#include "ZRTableRegistry.h"
#include "ZRTableTestSupport.h"

namespace {

using H = ZRGenericHandler;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A row every column of the table takes: the key and mailbox cells a name,
// the rest empty.
std::vector<std::string> PlainRow(ZRAbstractHandler& table, const char* name) {
  std::vector<std::string> row(size_t(table.GetMaxCols()));
  for (int32_t c = 0; c < table.GetMaxCols(); ++c)
    if (c == table.KeyColumn() || (table.GetColumnType(c) & H::kTypeMailbox)) row[size_t(c)] = name;
  return row;
}

uint32_t AddRow(ZRAbstractHandler& table, const std::vector<std::string>& texts) {
  std::vector<const char*> cells;
  for (const std::string& text : texts) cells.push_back(text.c_str());
  ZRGenericHandlerContext context;
  return table.Add(&context, cells.data(), cells.size(), true);
}

// The refusal of value in column on every path: Add, SetByKey, ReplaceRows
// of the key, and the sentence a writer shows; the table keeps its one row.
void ExpectRefusedEverywhere(ZRAbstractHandler& table, int32_t column, const std::string& value,
                             const std::string& named) {
  ZRGenericHandlerContext context;
  const std::string what = std::string(table.GetName()) + " column " + std::to_string(column) + " '" + value + "'";
  table.LoadText(&context, "");
  uint32_t bob = AddRow(table, PlainRow(table, "bob"));
  ASSERT_NE(bob, 0u) << what;
  std::vector<std::string> row = PlainRow(table, "carol");
  row[size_t(column)] = value;
  EXPECT_EQ(AddRow(table, row), 0u) << what;
  std::string before = table.Get(&context, 0, column);
  EXPECT_FALSE(table.SetByKey(&context, bob, column, value.c_str(), true)) << what;
  EXPECT_EQ(table.Get(&context, 0, column), before) << what;
  if (column == table.KeyColumn()) {
    EXPECT_EQ(table.ReplaceRows(&context, column, "bob", value.c_str(), true), 0);
  }
  EXPECT_EQ(table.GetCount(&context), 1) << what;
  std::string why = table.CellRefusal(&context, column, value.c_str(), bob);
  EXPECT_TRUE(Has(why, named)) << what << ": " << why;
  std::vector<const char*> cells;
  for (const std::string& text : row) cells.push_back(text.c_str());
  EXPECT_EQ(table.RowRefusal(&context, cells.data(), cells.size(), 0), why) << what;
  table.LoadText(&context, "");
}

}  // namespace

TEST(ZRTableCell, EveryTableRefusesACellItsFileCannotKeepOnEveryPathNamingTheColumn) {
  int checked = 0;
  for (int32_t index = 0; index < ZRTableRegistry::kCount; ++index) {
    ZRAbstractHandler& table = *ZRTableRegistry::Table(index);
    for (int32_t column = 0; column < table.GetMaxCols(); ++column) {
      uint32_t type = table.GetColumnType(column);
      // Enciphered cells are written as hexadecimal digits, numbers and
      // times by their value: what the file keeps of them is no text.
      if ((type & (H::kTypeCrypted | H::kTypeInt | H::kTypeUInt | H::kTypeLong | H::kTypeULong | H::kTypeDate |
                   H::kTypeDelta | H::kTypeDayTime)) ||
          table.IsSessionColumn(column))
        continue;
      std::string name = "Column '" + std::string(table.GetColumnName(column)) + "': ";
      bool key = column == table.KeyColumn();
      ExpectRefusedEverywhere(table, column, "|alice", name + "'|alice' holds '|', which separates the cells");
      ExpectRefusedEverywhere(table, column, "a\r\nb",
                              key ? "Holds a Control Character" : name + "'a\\x0D\\x0Ab' holds a line break");
      if (column == 0 && !key && !(type & H::kTypeKeepBlanks))
        ExpectRefusedEverywhere(table, column, " lead", name + "' lead' begins with a blank");
      ++checked;
    }
  }
  EXPECT_GT(checked, 100) << "the text columns of every table";
}

TEST(ZRTableCell, EveryMailboxColumnAsksTheOneMailboxNameRule) {
  const std::string rule =
      "' Refused: a mailbox is one name of letters, digits, '.', '_', '@', '+' and '-', not starting with '.', not "
      "a reserved name, at most 128 characters";
  const std::string longName(300, 'm');
  const struct {
    const char* dataSet;
    int32_t column;
  } columns[] = {{"Local Pop3 Users", ZRLocalUsersPop3::kColumnMailbox},
                 {"Local Smtp Users", 1},
                 {"Local Pop3 Retriever", 0},
                 {"Local Mailbox Users", 0}};  // its key: the mailbox whose counts a row keeps
  for (const auto& c : columns) {
    ZRAbstractHandler& table = *ZRAbstractHandler::GetHandler(c.dataSet);
    EXPECT_TRUE(table.GetColumnType(c.column) & H::kTypeMailbox) << c.dataSet;
    for (const std::string& name : {std::string("../evil"), std::string("a/b"), std::string("SPAM"),
                                    std::string(".hidden"), std::string("two words"), longName,
                                    std::string("alice-Archives"), std::string("SPAM-ARCHIVES")}) {
      // A key longer than any key is refused as such first.
      if (name == longName && c.column == table.KeyColumn()) continue;
      ExpectRefusedEverywhere(table, c.column, name, "Mailbox '" + ZRTableKey::Shown(name) + rule);
    }
    ZRGenericHandlerContext context;
    EXPECT_EQ(table.CellRefusal(&context, c.column, "alice.b-1@x+y", 0), "") << c.dataSet;
    EXPECT_EQ(table.CellRefusal(&context, c.column, std::string(128, 'm').c_str(), 0), "") << c.dataSet;
    EXPECT_EQ(ZRLocalUsersPop3::MailboxRefusal("../evil"), "Mailbox '../evil" + rule);
  }
}

// A Username whose Mailbox cell is empty is the mailbox's folder: held to
// the mailbox rule on every path of the engine (so in every writer and the
// data server), as the whole row stands after each change.
TEST(ZRTableCell, AUsernameThatStandsForAnEmptyMailboxIsHeldToTheMailboxRule) {
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  constexpr int32_t kUser = ZRLocalUsersPop3::kColumnUser, kBox = ZRLocalUsersPop3::kColumnMailbox;
  auto why = [](const std::string& user) {
    return "Username '" + user +
           "' Refused Without a Mailbox: an empty Mailbox means the Username, and a mailbox is one name of letters, "
           "digits, '.', '_', '@', '+' and '-', not starting with '.', not a reserved name, at most 128 characters";
  };
  for (const std::string user : {"SPAM", "Pop3Done", "../x", "two words", "spamsa", "alice-archives"}) {
    users.LoadText(&context, "");
    EXPECT_EQ(users.Add(&context, {user.c_str(), "pw", ""}, true), 0u) << user;
    const char* row[] = {user.c_str(), "pw", ""};
    EXPECT_EQ(users.RowRefusal(&context, row, 3, 0), why(user)) << user;
    // A login renamed to the name where the mailbox is empty.
    uint32_t bob = users.Add(&context, {"bob", "pw", ""}, true);
    ASSERT_NE(bob, 0u);
    EXPECT_EQ(users.CellRefusal(&context, kUser, user.c_str(), bob), why(user)) << user;
    EXPECT_FALSE(users.SetByKey(&context, bob, kUser, user.c_str(), true)) << user;
    EXPECT_EQ(users.Get(&context, users.FindKey(&context, bob), kUser), "bob");
    // The whole row is asked as it will stand: the name with a mailbox.
    const char* renamed[] = {user.c_str(), nullptr, "box2"};
    EXPECT_EQ(users.RowRefusal(&context, renamed, 3, bob), "") << user;
    // With a mailbox of its own the name is only a login.
    uint32_t own = users.Add(&context, {user.c_str(), "pw", "box1"}, true);
    ASSERT_NE(own, 0u) << user;
    EXPECT_EQ(users.CellRefusal(&context, kBox, "", own), why(user)) << user;
    EXPECT_FALSE(users.SetByKey(&context, own, kBox, "", true)) << user;
    EXPECT_EQ(users.ReplaceRows(&context, kBox, "box1", "", true), 0) << user;
    EXPECT_EQ(users.GetCount(&context), 2) << user;
  }
  // A row a file held against the rule changes in other ways, and keeps a
  // mailbox once it has one.
  users.LoadText(&context, "SPAM|pw||0|\r\n");
  ASSERT_EQ(users.GetCount(&context), 1);
  uint32_t old = users.GetKey(&context, 0, true);
  EXPECT_TRUE(users.SetByKey(&context, old, ZRLocalUsersPop3::kColumnPassword, "new-pw", true));
  EXPECT_TRUE(users.SetByKey(&context, old, kBox, "spam-own", true));
  EXPECT_FALSE(users.SetByKey(&context, old, kBox, "", true));
  users.LoadText(&context, "");
  EXPECT_NE(users.Add(&context, {" alice.b-1 ", "pw", ""}, true), 0u) << "a plain name stands for its mailbox";
  EXPECT_EQ(ZRLocalUsersPop3::LoginMailbox("", "SPAM"), "");
  EXPECT_EQ(ZRLocalUsersPop3::LoginMailbox("", "alice"), "alice");
  EXPECT_EQ(ZRLocalUsersPop3::LoginMailbox("SPAM-box", "SPAM"), "SPAM-box");
  users.LoadText(&context, "");
}

TEST(ZRTableCell, NumberColumnsTakeOnlyNumbersOfTheirRange) {
  const struct {
    const char* dataSet;
    const char* column;
    const char* value;
    const char* why;
  } cases[] = {
      {"Local Pop3 Retriever", "Port", "70000", "Column 'Port': '70000' is outside 0 to 65535"},
      {"Local Pop3 Retriever", "Port", "abc", "Column 'Port': 'abc' is not a whole number (0 to 65535)"},
      {"Local Pop3 Retriever", "Port", " 110", "Column 'Port': ' 110' is not a whole number (0 to 65535)"},
      {"Local Pop3 Users", "RO", "2", "Column 'RO': '2' is not one of 0 or 1"},
      {"Local Pop3 Users", "Uid Validity", "4294967301", "Column 'Uid Validity': '4294967301' is outside -2147483648 to 2147483647"},
      {"Smtp Forward", "Smtp Port", "-1x", "Column 'Smtp Port': '-1x' is not a whole number (0 to 65535)"},
  };
  // What every writer asks before it writes: the sentence, for the cell
  // and the row it would add.
  ZRGenericHandlerContext context;
  for (const auto& c : cases) {
    ZRAbstractHandler& table = *ZRAbstractHandler::GetHandler(c.dataSet);
    int32_t column = -1;
    for (int32_t i = 0; i < table.GetMaxCols(); ++i)
      if (std::string(table.GetColumnName(i)) == c.column) column = i;
    ASSERT_GE(column, 0) << c.column;
    EXPECT_EQ(table.CellRefusal(&context, column, c.value, 0), c.why);
    std::vector<std::string> row = PlainRow(table, "carol");
    row[size_t(column)] = c.value;
    std::vector<const char*> cells;
    for (const std::string& text : row) cells.push_back(text.c_str());
    EXPECT_EQ(table.RowRefusal(&context, cells.data(), cells.size(), 0), c.why);
  }
  ZRAbstractHandler& retriever = *ZRAbstractHandler::GetHandler("Local Pop3 Retriever");
  EXPECT_EQ(retriever.CellRefusal(&context, 3, "995", 0), "");
  EXPECT_EQ(retriever.CellRefusal(&context, 3, "", 0), "") << "an empty number cell is 0";
}

TEST(ZRTableCell, KeywordTablesKeepTheBlanksOfAKeywordFromTheAddThroughTheFile) {
  ZRGenericHandlerContext context;
  std::string folder = zr::test::MakeTempDir("keywords");
  ZRDeniedKeywords denied;
  ZRFriendKeywords friends;
  for (ZRAbstractHandler* table : {static_cast<ZRAbstractHandler*>(&denied), static_cast<ZRAbstractHandler*>(&friends)}) {
    const std::string what = table->GetName();
    table->LoadText(&context, "");
    EXPECT_NE(table->Add(&context, {" win ", "I"}, true), 0u) << what;
    EXPECT_NE(table->Add(&context, {"win", "I"}, true), 0u) << what << ": another keyword";
    EXPECT_EQ(table->Add(&context, {" WIN ", "I"}, true), 0u) << what << ": the same keyword in capitals";
    EXPECT_EQ(table->KeyRefusal(&context, " WIN ", 0), "Key ' WIN ' Already Exists") << what;
    EXPECT_EQ(table->KeyRefusal(&context, "   ", 0), "Key '   ' Is Empty") << what;
    EXPECT_NE(table->Add(&context, {";-)", "I"}, true), 0u) << what;
    EXPECT_EQ(table->Add(&context, {"\tx", "I"}, true), 0u) << what << ": a tab is a control character";
    // A keyword may be as long as its column is wide.
    EXPECT_NE(table->Add(&context, {std::string(384, 'k').c_str(), "I"}, true), 0u) << what;
    EXPECT_EQ(table->KeyRefusal(&context, std::string(385, 'k').c_str(), 0),
              "Key '" + std::string(64, 'k') + "...' Is Longer Than 384 Characters")
        << what;

    std::string file = folder + "/" + what + ".txt";
    ASSERT_TRUE(table->Save(&context, file.c_str())) << what;
    ASSERT_TRUE(table->LoadFromFile(&context, file.c_str(), "test")) << what << zr::test::ReadFile(file);
    EXPECT_EQ(table->GetCount(&context), 4) << what << zr::test::ReadFile(file);
    for (const char* keyword : {" win ", "win", ";-)"})
      EXPECT_GE(table->FindI(&context, 0, keyword), 0) << what << " '" << keyword << "'\n" << zr::test::ReadFile(file);
  }

  // Only the keyword with its blanks is sought: " win " is in no window.
  denied.LoadText(&context, "");
  ASSERT_NE(denied.Add(&context, {" win ", "I"}, true), 0u);
  int32_t position = -1;
  EXPECT_FALSE(denied.Check(&context, "open the window", &position));
  EXPECT_TRUE(denied.Check(&context, "we win big", &position));
  // A file's row keeps its trailing blank; the one blank before a row the
  // writer guards goes, and only that one.
  std::string file = folder + "/typed.txt";
  ASSERT_TRUE(zr::test::WriteFile(file, "! Spam Keywords|Match|\r\nwin |I|\r\n ;-)|I|\r\n   two|I|\r\n"));
  ASSERT_TRUE(denied.LoadFromFile(&context, file.c_str(), "test"));
  EXPECT_GE(denied.FindI(&context, 0, "win "), 0);
  EXPECT_GE(denied.FindI(&context, 0, ";-)"), 0);
  EXPECT_GE(denied.FindI(&context, 0, "  two"), 0);
  EXPECT_FALSE(denied.Check(&context, "window", &position));
  EXPECT_TRUE(denied.Check(&context, "we win big", &position));
}

TEST(ZRTableCell, ASaveNeverWritesACellChangedIntoAnotherText) {
  // Only a cell set around the rules could hold '|': the save refuses to
  // write it rather than turn it into a blank.
  EXPECT_EQ(ZRTableCell::Check("a|b", false), ZRTableCell::Fault::kSeparator);
  EXPECT_EQ(ZRTableCell::Check("a\nb", false), ZRTableCell::Fault::kLineBreak);
  EXPECT_EQ(ZRTableCell::Check("a\rb", false), ZRTableCell::Fault::kLineBreak);
  EXPECT_EQ(ZRTableCell::Check(" a", true), ZRTableCell::Fault::kLeadingBlank);
  EXPECT_EQ(ZRTableCell::Check(" a", false), ZRTableCell::Fault::kNone);
  EXPECT_EQ(ZRTableCell::Check("a;b\x01", true), ZRTableCell::Fault::kNone);
}
