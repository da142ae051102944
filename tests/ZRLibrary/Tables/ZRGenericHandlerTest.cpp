#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZRGenericHandler.h"
#include "ZRLibrarySettings.h"
#include "ZRTableKey.h"
#include "ZRTableTestSupport.h"

using zr::test::TestTable;

namespace {

TestTable Hosts() { return TestTable("Engine Hosts", {{"Host", 100, nullptr, 0x20000}, {"Count", 50, nullptr, 0x10}}); }
// Sorted and indexed on column 0, without a key rule: its rows may repeat.
TestTable Names() { return TestTable("Engine Names", {{"Name", 100, nullptr, 1}, {"Count", 50, nullptr, 0x10}}); }

// The texts of one column, in row order.
std::vector<std::string> Column(ZRGenericHandler& table, int32_t column) {
  std::vector<std::string> out;
  for (int32_t row = 0; row < table.GetCount(); ++row) out.push_back(table.Get(nullptr, row, column));
  return out;
}

// Every row's index equals its place.
bool Numbered(ZRGenericHandler& table) {
  ZRGenericItem item;
  for (int32_t row = 0; row < table.GetCount(); ++row) {
    if (!table.Get(nullptr, row, &item) || item.GetIndex() != row) return false;
  }
  return true;
}

}  // namespace

TEST(ZRGenericHandler, KeysStartAtTheirBaseWrapAndNeverNameTwoRows) {
  TestTable table("Engine Keys", {{"Name", 100, nullptr, 1}});
  ZRGenericHandlerContext context;
  uint32_t kept = table->Add(&context, "kept", false);
  EXPECT_EQ(kept, 0x100001u);
  // Churn: one row added and deleted again, past the 20-bit counter's turn.
  std::set<uint32_t> seenAfterWrap;
  bool wrapped = false;
  for (int64_t i = 0; i < (int64_t(1) << 20) + 5; ++i) {
    uint32_t key = table->Add(&context, "churn", false);
    ASSERT_NE(key, 0u);
    ASSERT_NE(key, kept) << "a live key was given out again";
    ASSERT_TRUE(key >= 0x100000u && key <= 0x1FFFFFu);
    if (key == 0x100000u) wrapped = true;
    if (wrapped) seenAfterWrap.insert(key);
    ASSERT_TRUE(table->Del(&context, 1));
  }
  EXPECT_TRUE(wrapped) << "after 0x1FFFFF comes 0x100000";
  EXPECT_TRUE(seenAfterWrap.count(0x100002u)) << "the kept key is skipped, the next one used";
  EXPECT_EQ(table->FindKey(&context, kept), 0);
  EXPECT_EQ(table->Get(&context, 0, 0), "kept");
}

TEST(ZRGenericHandler, RowLimitAndCapacity) {
  ZRAbstractHandler limited(0, 8192, 1, 2);
  ZRGenericHandlerContext context;
  EXPECT_NE(limited.Add(&context, "a", true), 0u);
  EXPECT_NE(limited.Add(&context, "b", true), 0u);
  limited.SetModified(true);
  EXPECT_EQ(limited.Add(&context, "c", true), 0u) << "the third row is refused";
  EXPECT_EQ(limited.GetCount(), 2);
  EXPECT_TRUE(limited.IsModified());
  EXPECT_EQ(limited.Add(&context, static_cast<const char*>(nullptr), true), 0u);

  ZRAbstractHandler growing(0, 8192, 1, 262144);
  for (int i = 0; i < 8192; ++i) ASSERT_NE(growing.Add(&context, "x", false), 0u);
  EXPECT_EQ(growing.GetMaxRows(), 8192);
  EXPECT_NE(growing.Add(&context, "x", false), 0u);
  EXPECT_EQ(growing.GetMaxRows(), 16384) << "doubled at the 8193rd row";

  EXPECT_EQ(ZRAbstractHandler(0, 300000, 1, 0).GetMaxRows(), 262144);
  EXPECT_EQ(ZRAbstractHandler(0, 300000, 1, 0).GetLimit(), 262144);
  EXPECT_EQ(ZRAbstractHandler(0, 10, 2000, 1).GetMaxCols(), 1024);
}

TEST(ZRGenericHandler, WildcardFindsMatchTheWholeText) {
  TestTable table("Engine Patterns", {{"Pattern", 100, nullptr, 1}});
  ZRGenericHandlerContext context;
  table->Add(&context, "192.168.*", true);
  table->Add(&context, "*.5", true);
  table->Add(&context, "10.*.0.*", true);
  EXPECT_EQ(table->FindW(&context, 0, "192.168.0.7"), 0);
  EXPECT_EQ(table->FindI(&context, 0, "192.168.0.7"), -1) << "FindI compares whole cells";
  EXPECT_EQ(table->FindW(&context, 0, "10.5.0.5"), 1) << "a denied '*.5' must catch 10.5.0.5";
  EXPECT_EQ(table->NextW(&context, 0, "10.5.0.5", 1), 2);
  EXPECT_EQ(table->NextW(&context, 0, "10.5.0.5", 2), -1);
  EXPECT_EQ(table->FindW(&context, 0, "10.5.1.55"), -1);
  EXPECT_EQ(table->FindW(&context, 0, "192.169.0.7"), -1);
  EXPECT_EQ(table->FindI(&context, 0, "*.5"), 1) << "a pattern is also plain text to FindI";

  char buffer[32];
  EXPECT_TRUE(table->FindW(&context, 0, "192.168.1.1", 0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "192.168.*");
  ZRGenericItem item;
  EXPECT_TRUE(table->FindW(&context, 0, "10.7.0.5", &item, false));
  EXPECT_EQ(item.Get(0), "*.5");
  EXPECT_TRUE(table->NextW(&context, 0, "10.7.0.5", &item, false));
  EXPECT_EQ(item.Get(0), "10.*.0.*");
  EXPECT_FALSE(table->NextW(&context, 0, "10.7.0.5", &item, false));
}

TEST(ZRGenericHandler, IgnoringCaseFindsThroughTheIndexAndWithout) {
  TestTable table = Names();
  ZRGenericHandlerContext context;
  uint32_t a = table->Add(&context, {"Alpha", "1"}, true);
  table->Add(&context, {"beta", "2"}, true);
  table->Add(&context, {"ALPHA", "3"}, true);
  EXPECT_EQ(table->FindI(&context, 0, "alpha"), 0);
  EXPECT_EQ(table->NextI(&context, 0, "alpha", 0), 2);
  EXPECT_EQ(table->CountI(&context, 0, "aLpHa", true), 2);
  EXPECT_EQ(table->FindI(&context, 1, "2"), 1) << "an unindexed column";
  EXPECT_EQ(table->FindI(&context, 0, "alph"), -1);
  EXPECT_EQ(table->FindI(&context, 7, "alpha"), -1) << "a bad column";

  // The index follows every change of the indexed column.
  EXPECT_TRUE(table->SetByKey(&context, a, 0, "gamma", true));
  EXPECT_EQ(table->FindI(&context, 0, "alpha"), 2);
  EXPECT_EQ(table->FindI(&context, 0, "GAMMA"), 0);
  EXPECT_TRUE(table->Set(&context, 1, 0, "Gamma"));
  EXPECT_EQ(table->CountI(&context, 0, "gamma", true), 2);
  EXPECT_TRUE(table->Del(&context, 0));
  EXPECT_EQ(table->FindI(&context, 0, "gamma"), 0);
  EXPECT_EQ(table->FindI(&context, 0, "alpha"), 1);
  EXPECT_TRUE(table->Sort(&context, 0, true));
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"ALPHA", "Gamma"}));
  EXPECT_EQ(table->FindI(&context, 0, "gamma"), 1) << "found at its new place";
  table->SetSort(1);
  EXPECT_EQ(table->FindI(&context, 1, "3"), 0) << "the index moved to the new sort column";
  EXPECT_EQ(table->FindI(&context, 0, "gamma"), 1);

  // NextI from a row buffer; a buffer whose row went is the end.
  ZRGenericItem item;
  table->Add(&context, {"gamma", "4"}, true);
  ASSERT_TRUE(table->FindI(&context, 0, "GAMMA", &item, true));
  EXPECT_EQ(item.Get(1), "2");
  ASSERT_TRUE(table->NextI(&context, 0, "GAMMA", &item, true));
  EXPECT_EQ(item.Get(1), "4");
  EXPECT_FALSE(table->NextI(&context, 0, "GAMMA", &item, true));
  ASSERT_TRUE(table->FindI(&context, 0, "GAMMA", &item, true));
  EXPECT_TRUE(table->Del(&context, item.GetKey(), true));
  EXPECT_FALSE(table->NextI(&context, 0, "GAMMA", &item, true)) << "its key is gone";
}

TEST(ZRGenericHandler, ByKeyOperations) {
  TestTable table = Hosts();
  ZRGenericHandlerContext context;
  uint32_t key = table->Add(&context, {"host", "abc"}, true);
  EXPECT_TRUE(table->IncrementIntByKey(&context, key, 1, true));
  EXPECT_EQ(table->Get(&context, 0, 1), "1") << "a cell that is no number counts 0";
  EXPECT_TRUE(table->DecrementIntByKey(&context, key, 1, true));
  EXPECT_TRUE(table->DecrementIntByKey(&context, key, 1, true));
  EXPECT_EQ(table->GetIntByKey(&context, key, 1, true), -1);
  EXPECT_EQ(table->GetKey(&context, 0, true), key);
  EXPECT_EQ(table->GetKey(&context, 1, true), 0u);
  EXPECT_FALSE(table->SetIntByKey(&context, key + 1, 1, 5, true));
  char buffer[8];
  EXPECT_TRUE(table->GetByKey(&context, key, 0, buffer, sizeof buffer, true));
  EXPECT_STREQ(buffer, "host");
  EXPECT_FALSE(table->GetByKey(&context, 0x1FFFFF, 0, buffer, sizeof buffer, true));
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(table->SetTimeByKey(&context, key, 1, int64_t(1) << 35, true));
  EXPECT_EQ(table->GetTimeByKey(&context, key, 1, true), int64_t(1) << 35);
  EXPECT_TRUE(table->SetDoubleByKey(&context, key, 1, 2.5, true));
  EXPECT_EQ(table->GetDoubleByKey(&context, key, 1, true), 2.5);
  ZRGenericValue value = ZRGenericValue::UInt(4294967295u);
  EXPECT_TRUE(table->SetByKey(&context, key, 1, &value, true));
  EXPECT_EQ(table->GetUIntByKey(&context, key, 1, true), 4294967295u);
  EXPECT_EQ(table->Get(&context, 0, 1), "-1");
}

TEST(ZRGenericHandler, DeleteRowsAndReplaceRows) {
  TestTable table = Names();
  ZRGenericHandlerContext context;
  for (const char* host : {"x", "abc", "y", "ABC", "aBc", "z"}) table->Add(&context, host, true);
  table->SetModified(false);
  EXPECT_EQ(table->ReplaceRows(&context, 0, "abc", "ABC", true), 0) << "the same text ignoring case";
  EXPECT_FALSE(table->IsModified());
  EXPECT_EQ(table->DeleteRows(&context, 0, "abc", true), 3);
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(Numbered(*table));
  EXPECT_TRUE(table->IsModified());
  EXPECT_EQ(table->ReplaceRows(&context, 0, "Y", "w", true), 1);
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"x", "w", "z"}));
  EXPECT_EQ(table->FindI(&context, 0, "w"), 1);
}

TEST(ZRGenericHandler, NoAddOrChangeGivesTwoRowsOneKey) {
  TestTable table = Hosts();
  ZRGenericHandlerContext context;
  uint32_t a = table->Add(&context, {"u010", "1"}, true);
  uint32_t b = table->Add(&context, {"u011", "2"}, true);
  ASSERT_TRUE(a && b);
  table->SetModified(false);
  EXPECT_EQ(table->KeyColumn(), 0);
  EXPECT_EQ(table->Add(&context, {"U011", "3"}, true), 0u) << "an add of a taken key";
  EXPECT_EQ(table->Add(&context, "u011", true), 0u);
  EXPECT_FALSE(table->SetByKey(&context, a, 0, "u011", true)) << "a rename to a taken key";
  EXPECT_FALSE(table->Set(&context, 0, 0, "U011")) << "by index";
  ZRGenericValue taken = ZRGenericValue::Text("u011");
  EXPECT_FALSE(table->SetByKey(&context, a, 0, &taken, true)) << "as a value";
  EXPECT_EQ(table->ReplaceRows(&context, 0, "u010", "u011", true), 0);
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"u010", "u011"}));
  EXPECT_EQ(Column(*table, 1), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(table->IsModified()) << "nothing changed";
  EXPECT_EQ(table->FindI(&context, 0, "u010"), 0) << "the index still finds the row";
  EXPECT_TRUE(table->KeyHeldElsewhere(&context, "U011", a));
  EXPECT_FALSE(table->KeyHeldElsewhere(&context, "u011", b)) << "its own row";

  // A row keeps its own key (in another case too) and may take a free one.
  EXPECT_TRUE(table->SetByKey(&context, a, 0, "U010", true));
  EXPECT_TRUE(table->SetByKey(&context, a, 1, "5", true));
  EXPECT_TRUE(table->SetByKey(&context, a, 0, "u012", true));
  EXPECT_EQ(table->ReplaceRows(&context, 0, "u012", "u010", true), 1);
  EXPECT_NE(table->Add(&context, "u012", true), 0u) << "the key it left is free";

  // What a file holds loads as it is; a repeated row keeps its key when edited.
  table->LoadText(&context, "dup|1|\r\nDUP|2|\r\n");
  ASSERT_EQ(table->GetCount(), 2);
  uint32_t first = table->GetKey(&context, 0, true);
  EXPECT_TRUE(table->SetByKey(&context, first, 0, "dup", true));
  EXPECT_TRUE(table->SetByKey(&context, first, 1, "7", true));

  // Keys are compared as the services read them, without case, under the
  // exact flag too; a table without a key takes anything.
  TestTable exact("Engine Exact", {{"Name", 100, nullptr, 0x10000}});
  EXPECT_NE(exact->Add(&context, "abc", true), 0u);
  EXPECT_EQ(exact->Add(&context, "ABC", true), 0u);
  EXPECT_TRUE(exact->KeyHeldElsewhere(&context, "Abc", 0));
  TestTable plain = Names();
  EXPECT_EQ(plain->KeyColumn(), -1);
  EXPECT_NE(plain->Add(&context, "x", true), 0u);
  EXPECT_NE(plain->Add(&context, "x", true), 0u);
}

// Every way a key enters a row (an add, a change of the key cell by key,
// by index or as a value, ReplaceRows) takes it in the one form of a key:
// blanks and tabs around it go, and a key that is empty, holds a control
// character, is too long or names a row that is there in another spelling
// is refused with nothing changed; KeyRefusal says why, naming the key.
TEST(ZRGenericHandler, EveryAddAndRenameTakesAKeyInItsOneForm) {
  const std::string longest(ZRTableKey::kLimit, 'k');
  const struct {
    std::string typed;
    const char* stored;   // the key the row gets, or null when refused
    const char* refusal;  // KeyRefusal's sentence
  } cases[] = {
      {" carol ", "carol", ""},
      {"\tdave\t", "dave", ""},
      {longest, longest.c_str(), ""},
      {" alice", nullptr, "Key 'alice' Already Exists"},
      {"\talice", nullptr, "Key 'alice' Already Exists"},
      {"ALICE ", nullptr, "Key 'ALICE' Already Exists"},
      {"al\x01ice", nullptr, "Key 'al\\x01ice' Holds a Control Character"},
      {"al\nice", nullptr, "Key 'al\\x0Aice' Holds a Control Character"},
      {"", nullptr, "Key '' Is Empty"},
      {" \t ", nullptr, "Key ' \\x09 ' Is Empty"},
      {longest + "k", nullptr, "Is Longer Than 255 Characters"},
  };
  for (const auto& c : cases) {
    TestTable table = Hosts();
    ZRGenericHandlerContext context;
    uint32_t alice = table->Add(&context, {"alice", "1"}, true);
    uint32_t bob = table->Add(&context, {"bob", "2"}, true);
    ASSERT_TRUE(alice && bob);
    table->SetModified(false);
    std::string refusal = table->KeyRefusal(&context, c.typed.c_str(), 0);
    if (*c.refusal == '\0')
      EXPECT_EQ(refusal, "") << c.typed;
    else
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.typed << ": " << refusal;
    EXPECT_EQ(table->KeyRefusal(&context, c.typed.c_str(), bob), refusal) << "a rename of another row";
    if (!c.stored) {
      ZRGenericValue value = ZRGenericValue::Text(c.typed.c_str());
      EXPECT_EQ(table->Add(&context, {c.typed.c_str(), "3"}, true), 0u) << c.typed;
      EXPECT_FALSE(table->SetByKey(&context, bob, 0, c.typed.c_str(), true)) << c.typed;
      EXPECT_FALSE(table->Set(&context, 1, 0, c.typed.c_str())) << c.typed;
      EXPECT_FALSE(table->SetByKey(&context, bob, 0, &value, true)) << c.typed;
      EXPECT_EQ(table->ReplaceRows(&context, 0, "bob", c.typed.c_str(), true), 0) << c.typed;
      EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"alice", "bob"})) << c.typed;
      EXPECT_FALSE(table->IsModified()) << c.typed;
      continue;
    }
    uint32_t added = table->Add(&context, {c.typed.c_str(), "3"}, true);
    ASSERT_NE(added, 0u) << c.typed;
    EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"alice", "bob", c.stored}));
    EXPECT_EQ(table->FindI(&context, 0, c.stored), 2);
    ASSERT_TRUE(table->Del(&context, added, true));
    EXPECT_TRUE(table->SetByKey(&context, bob, 0, c.typed.c_str(), true)) << "a rename";
    EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"alice", c.stored}));
    EXPECT_EQ(table->ReplaceRows(&context, 0, c.stored, c.typed.c_str(), true), 0) << "its own key: no rename";
    EXPECT_EQ(table->ReplaceRows(&context, 0, c.stored, " bob ", true), 1);
    EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"alice", "bob"}));
  }
  // A row's own key in another spelling is no rename, and takes the form.
  TestTable table = Hosts();
  ZRGenericHandlerContext context;
  uint32_t alice = table->Add(&context, {"alice", "1"}, true);
  EXPECT_TRUE(table->SetByKey(&context, alice, 0, " ALICE\t", true));
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"ALICE"}));
  EXPECT_EQ(table->KeyRefusal(&context, " alice ", alice), "");
  // A table without a key has no key rule; only what its file keeps (a
  // first cell that begins with a blank comes back without it).
  TestTable plain = Names();
  EXPECT_NE(plain->Add(&context, "x\x01 ", true), 0u);
  EXPECT_EQ(plain->Add(&context, " x", true), 0u);
  EXPECT_EQ(plain->KeyRefusal(&context, "", 0), "");
}

TEST(ZRGenericHandler, SortsAreStableForEveryTypeAndDirection) {
  struct Case {
    uint32_t type;
    std::vector<const char*> values;  // row i gets tag "t<i>"
    std::vector<int> ascending;       // tags in ascending order
  };
  const Case cases[] = {
      {0x10, {"3", "-1", "3", "x", "2"}, {1, 3, 4, 0, 2}},
      {0x40, {"10", "9", "10"}, {1, 0, 2}},
      {0x20, {"-1", "5", "0"}, {2, 1, 0}},  // -1 is 4294967295 unsigned
      {0x80, {"-1", "5", "5"}, {1, 2, 0}},
      {0x200, {"2.5", "-3", "2.5", "1e3"}, {1, 0, 2, 3}},
      {0x2000, {"8589934592", "-1", "0"}, {1, 2, 0}},
      {0x1000, {"10.0.0.2", "9.0.0.1", "bad", "10.0.0.2"}, {1, 0, 3, 2}},
      {1, {"10.0.0.2", "9.0.0.1"}, {0, 1}},  // as text the order reverses
      {1, {"b", "A", "a", "B"}, {1, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    TestTable table("Engine Sorts", {{"Value", 10, nullptr, c.type}, {"Tag", 10, nullptr, 1}});
    ZRGenericHandlerContext context;
    for (size_t i = 0; i < c.values.size(); ++i)
      table->Add(&context, {c.values[i], ("t" + std::to_string(i)).c_str()}, true);
    std::vector<std::string> up, down;
    for (int tag : c.ascending) up.push_back("t" + std::to_string(tag));
    // Descending reverses the order of unequal values; equal ones keep
    // their (new) order.
    ASSERT_TRUE(table->SortTemp(&context, 0, 1, true));
    EXPECT_EQ(Column(*table, 1), up) << "type " << c.type;
    EXPECT_TRUE(Numbered(*table));
    ASSERT_TRUE(table->SortTemp(&context, 0, -1, true));
    std::vector<std::string> values = Column(*table, 0);
    for (size_t i = 1; i < values.size(); ++i) {
      // Rows of equal value stay in ascending-pass order.
      if (values[i] == values[i - 1]) {
        auto a = std::find(up.begin(), up.end(), table->Get(&context, int32_t(i - 1), 1));
        auto b = std::find(up.begin(), up.end(), table->Get(&context, int32_t(i), 1));
        EXPECT_LT(a, b) << "type " << c.type << ": equal values keep their order";
      }
    }
    EXPECT_EQ(table->GetSort(), 0) << "SortTemp leaves the sort column";
  }

  TestTable table("Engine Sort Column", {{"A", 10, nullptr, 1}, {"B", 10, nullptr, 0x10}});
  table->SetSort(2);
  EXPECT_EQ(table->GetSort(), 0) << "SetSort(columns) is ignored";
  table->SetSort(1);
  EXPECT_EQ(table->GetSort(), 1);
}

TEST(ZRGenericHandler, SortGreaterSwapsAndRenumbers) {
  TestTable table("Engine Greater", {{"N", 10, nullptr, 0x10}, {"T", 10, nullptr, 1}});
  ZRGenericHandlerContext context;
  table->Add(&context, {"10", "10"}, true);
  uint32_t nine = table->Add(&context, {"9", "9"}, true);
  EXPECT_FALSE(table->SortGreater(&context, 1, 0, 1)) << "as text \"10\" is not greater than \"9\"";
  EXPECT_FALSE(table->SortGreater(&context, 0, 1, 0));
  EXPECT_TRUE(table->SortGreater(&context, 0, 0, 1)) << "as numbers 10 is";
  EXPECT_EQ(Column(*table, 0), (std::vector<std::string>{"9", "10"}));
  EXPECT_EQ(table->FindKey(&context, nine), 0) << "the swapped rows keep their index in step";
  EXPECT_TRUE(Numbered(*table));
}

TEST(ZRGenericHandler, TypedRowsFromValues) {
  TestTable table("Engine Values", {{"Name", 10, nullptr, 1}, {"Count", 10, nullptr, 0x10}});
  ZRGenericHandlerContext context;
  int32_t counter = 5;
  ZRGenericValue name = ZRGenericValue::Text("live");
  ZRGenericValue count = ZRGenericValue::Int(counter, &counter);
  uint32_t key = table->Add(&context, {&name, &count}, true);
  ASSERT_NE(key, 0u);
  ZRGenericItem row;
  ASSERT_TRUE(table->GetByKey(&context, key, &row, true));
  EXPECT_EQ(row.GetModel(), 1);
  EXPECT_EQ(row.Get(0), "live");
  EXPECT_EQ(table->FindI(&context, 0, "LIVE"), 0) << "found without the index too";
  ZRGenericValue other = ZRGenericValue::Double(0.5);
  ZRGenericItem plain(nullptr, 2, 0);
  EXPECT_TRUE(table->SetValueOnItem(&plain, 1, &other));
  EXPECT_EQ(plain.Get(1), "0.500000");
  EXPECT_FALSE(table->SetValueOnItem(&plain, 1, nullptr));
}

TEST(ZRGenericHandler, AHeldContextDoesNotWaitWhileAnotherProcessHoldsTheLock) {
  TestTable table("Engine Locked", {{"Name", 10, nullptr, 0x20000}});
  ZRGenericHandlerContext context;
  table->Add(&context, "present", true);
  std::string marker = zr::test::TempRoot() + "/held";
  pid_t holder = zr::test::Spawn(
      {zr::test::HelperPath("zrtable_desktop"), "hold", "Engine Locked", marker, "20000"});
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 1000 && !zr::test::Exists(marker); ++i) usleep(10000);
  ASSERT_TRUE(zr::test::Exists(marker)) << "the helper never held the semaphore";

  // Lookups never wait for the semaphore: they are done while the helper
  // still holds it (a wait would last its 20 s, and end with the helper).
  auto holding = [holder] { return waitpid(holder, nullptr, WNOHANG) == 0; };
  ZRGenericHandler::SetLockTimeOut(20000);
  EXPECT_EQ(table->FindI(&context, 0, "PRESENT"), 0);
  ZRGenericItem item;
  EXPECT_TRUE(table->FindI(&context, 0, "present", &item, true));
  EXPECT_EQ(table->CountI(&context, 0, "present", true), 1);
  EXPECT_TRUE(holding()) << "the lookups waited for the semaphore";

  // A context that records the lock as held goes ahead at once.
  ZRGenericHandlerContext held;
  held.SetLocked(true);
  EXPECT_NE(table->Add(&held, "mine", true), 0u);
  EXPECT_TRUE(holding()) << "the add waited for the semaphore";
  EXPECT_TRUE(held.IsLocked());

  // A change waits its time and fails, logged.
  ZRGenericHandler::SetLockTimeOut(300);
  EXPECT_EQ(table->Add(&context, "refused", true), 0u);
  EXPECT_FALSE(context.IsLocked());
  EXPECT_EQ(table->GetCount(), 2);
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "GHD: Unable to Add Engine Locked due to Locking problem"));
  EXPECT_FALSE(table->Save(&context, (zr::test::TempRoot() + "/locked.txt").c_str()));
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "GHD: Unable to Save Engine Locked due to Locking problem"));
  EXPECT_FALSE(zr::test::Exists(zr::test::TempRoot() + "/locked.txt"));

  // Without automatic locking nothing waits.
  ZRLibrarySettings::SetUseAutomaticLock(false);
  EXPECT_NE(table->Add(&context, "unlocked", true), 0u);
  ZRLibrarySettings::SetUseAutomaticLock(true);

  kill(holder, SIGTERM);
  zr::test::WaitChild(holder);
  ZRGenericHandler::SetLockTimeOut(60000);
}
