/*
 * Checks how a generic row keeps its cells: a typed setter writes decimal text, a typed getter
 * parses that text, and a cell bound to a variable may read the variable instead. Rows without an
 * owning table show the plain text conversion, while the binding test adds a table whose column
 * types decide whether a binding is used. The last test sends times and an unsigned value through
 * a table's save, load and text parsing, to show that the text form loses nothing. Each test
 * builds its own rows, so no order between the tests is needed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "ZRGenericItem.h"
#include "ZRTableTestSupport.h"

using zr::test::TestTable;

namespace {

// A table whose columns have every typed kind, for rows that consult
// their owning table.
TestTable Typed() {
  // The tests address these columns by position, Text being 0, Int 1, UInt 2, Long 3 and Date 7.
  // Inserting or moving a column shifts those indexes and the field positions in the text loaded
  // by the last test.
  return TestTable("Typed Cells", {{"Text", 10, nullptr, 1},
                                   {"Int", 10, nullptr, 0x10},
                                   {"UInt", 10, nullptr, 0x20},
                                   {"Long", 10, nullptr, 0x40},
                                   {"ULong", 10, nullptr, 0x80},
                                   {"Float", 10, nullptr, 0x100},
                                   {"Double", 10, nullptr, 0x200},
                                   {"Date", 10, nullptr, 0x2000}});
}

}  // namespace

TEST(ZRGenericItem, SettersStoreTextThatTheGettersReadBack) {
  struct Case {
    const char* what;
    std::function<void(ZRGenericItem&)> set;
    const char* stored;
    std::function<bool(const ZRGenericItem&)> check;
  };
  // Unsigned values pass through the signed 32-bit form: 4294967295 has the same bits as -1, so
  // "-1" is stored, and GetUInt turns it back into 4294967295. Times are 64 bits wide, so 2^33 is
  // stored in full.
  const Case cases[] = {
      {"uint max is stored signed", [](ZRGenericItem& r) { r.SetUInt(0, 4294967295u); }, "-1",
       [](const ZRGenericItem& r) { return r.GetUInt(0) == 4294967295u && r.GetInt(0) == -1; }},
      {"ulong likewise", [](ZRGenericItem& r) { r.SetULong(0, 4294967294u); }, "-2",
       [](const ZRGenericItem& r) { return r.GetULong(0) == 4294967294u; }},
      {"int", [](ZRGenericItem& r) { r.SetInt(0, -2147483647 - 1); }, "-2147483648",
       [](const ZRGenericItem& r) { return r.GetInt(0) == INT32_MIN; }},
      {"long", [](ZRGenericItem& r) { r.SetLong(0, 42); }, "42", [](const ZRGenericItem& r) { return r.GetLong(0) == 42; }},
      {"bool", [](ZRGenericItem& r) { r.SetBool(0, true); }, "1", [](const ZRGenericItem& r) { return r.GetBool(0); }},
      {"time before 1970", [](ZRGenericItem& r) { r.SetTime(0, -1); }, "-1",
       [](const ZRGenericItem& r) { return r.GetTime(0) == -1; }},
      {"time after 2038", [](ZRGenericItem& r) { r.SetTime(0, int64_t(1) << 33); }, "8589934592",
       [](const ZRGenericItem& r) { return r.GetTime(0) == (int64_t(1) << 33); }},
      {"float", [](ZRGenericItem& r) { r.SetFloat(0, 1.5f); }, "1.500000",
       [](const ZRGenericItem& r) { return r.GetFloat(0) == 1.5f; }},
      {"double", [](ZRGenericItem& r) { r.SetDouble(0, -0.25); }, "-0.250000",
       [](const ZRGenericItem& r) { return r.GetDouble(0) == -0.25; }},
  };
  // A decimal-comma locale must not change the cells.
  const char* previous = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // With a decimal comma in force, plain printf formatting would give "1,500000" for 1.5. Where
  // the locale is not installed setlocale returns null, and the loop then runs under the locale
  // already set.
  for (const Case& c : cases) {
    ZRGenericItem row(nullptr, 2, 0);
    c.set(row);
    EXPECT_EQ(row.Get(0), c.stored) << c.what;
    if (c.check) {
      EXPECT_TRUE(c.check(row)) << c.what;
    }
  }
  // The returned pointer serves as a success flag. The numeric locale is process-wide, so it must
  // go back before the snprintf below and before other tests.
  if (previous) setlocale(LC_NUMERIC, "C");

  // A huge double is cut where a 64-byte buffer would cut it.
  char full[400];
  snprintf(full, sizeof full, "%f", 1e70);
  // The value has about 70 digits before its point, so the 63 characters that fit beside a
  // terminator in 64 bytes are digits only.
  std::string expected(full, 63);
  ZRGenericItem row(nullptr, 1, 0);
  row.SetDouble(0, 1e70);
  EXPECT_EQ(row.Get(0), expected);
}

TEST(ZRGenericItem, TextsConvertLikeTheirLeadingNumber) {
  struct Case {
    const char* text;
    int32_t asInt;
    int64_t asTime;
    double asDouble;
  };
  // Integers are read wide and then cut to 32 bits: "2147483648" is 2^31 and becomes INT32_MIN,
  // while the time keeps the full value. In " 1.25e2x" the integer stops at the point and gives 1,
  // but the double reads the exponent and gives 125.
  const Case cases[] = {
      {"  -12abc", -12, -12, -12},   {"abc", 0, 0, 0},       {"4294967295", -1, 4294967295, 4294967295.0},
      {"+7", 7, 7, 7},               {"", 0, 0, 0},          {"2147483648", INT32_MIN, 2147483648, 2147483648.0},
      {" 1.25e2x", 1, 1, 125},
  };
  for (const Case& c : cases) {
    ZRGenericItem row(nullptr, 1, 0);
    row.Set(0, c.text);
    EXPECT_EQ(row.GetInt(0), c.asInt) << c.text;
    EXPECT_EQ(row.GetTime(0), c.asTime) << c.text;
    EXPECT_EQ(row.GetDouble(0), c.asDouble) << c.text;
    // GetBool follows the integer reading, so "abc" is false and "  -12abc" is true.
    EXPECT_EQ(row.GetBool(0), c.asInt != 0) << c.text;
  }
}

TEST(ZRGenericItem, NewRowsBadColumnsAndCounts) {
  ZRGenericItem row(nullptr, 3, 0);
  EXPECT_EQ(row.GetKey(), 0u);
  EXPECT_EQ(row.GetIndex(), -1);
  EXPECT_EQ(row.Get(1), "");
  EXPECT_EQ(row.GetInt(1), 0);
  EXPECT_EQ(row.GetTime(1), 0);
  EXPECT_FALSE(row.HasText(1));

  // A null text is refused and leaves the cell without text, which is why CopyText fails further
  // down until an empty text has been set.
  EXPECT_FALSE(row.Set(1, nullptr));
  EXPECT_FALSE(row.Set(3, "x")) << "column == count";
  EXPECT_FALSE(row.Set(-1, "x"));
  EXPECT_EQ(row.Get(-1), "");
  char buffer[8];
  EXPECT_FALSE(row.CopyText(1, buffer, sizeof buffer));
  EXPECT_TRUE(row.Set(1, ""));
  EXPECT_TRUE(row.CopyText(1, buffer, sizeof buffer)) << "an empty text is a text";
  row.Set(2, "abcdefghij");
  EXPECT_TRUE(row.CopyText(2, buffer, sizeof buffer));
  // Eight bytes hold seven characters and the terminator; a cut copy still counts as success.
  EXPECT_STREQ(buffer, "abcdefg");

  EXPECT_EQ(ZRGenericItem(nullptr, 0, 0).GetColumnCount(), 1024);
  EXPECT_EQ(ZRGenericItem(nullptr, 2000, 0).GetColumnCount(), 1024);
  EXPECT_EQ(ZRGenericItem(nullptr, 1024, 0).GetColumnCount(), 1024);
}

TEST(ZRGenericItem, BoundCellsReadTheirVariablesThroughTheOwningTable) {
  TestTable table = Typed();
  int32_t counter = 7;
  ZRGenericItem row(table.get(), 8, 1);
  // The cell keeps the address of the variable, not its value, so the variable must outlive the
  // row's use of it.
  row.Set(1, "3", &counter);
  EXPECT_EQ(row.GetInt(1), 7) << "the bound variable";
  EXPECT_EQ(row.Get(1), "3") << "an int column's text is the stored text";
  counter = 9;
  EXPECT_EQ(row.GetInt(1), 9);
  EXPECT_EQ(row.GetUInt(1), 3u) << "the type test fails: the text";

  ZRGenericItem orphan(nullptr, 8, 1);
  orphan.Set(1, "3", &counter);
  EXPECT_EQ(orphan.GetInt(1), 3) << "no owning table: the text";

  // GetBool reads the bound byte whatever the column's type.
  unsigned char flag = 1;
  // The stored text "0" would read as false, so a true result can only come from the bound byte.
  row.Set(3, "0", &flag);
  EXPECT_TRUE(row.GetBool(3));

  // A bound text column reads the characters, and a copy takes them as
  // text without the binding.
  char live[16] = "live";
  row.Set(0, "stored", live);
  EXPECT_EQ(row.Get(0), "live");
  int64_t when = int64_t(1) << 40;
  EXPECT_TRUE(row.BindTime(7, &when));
  EXPECT_EQ(row.GetTime(7), when);
  // Copying turns each cell into what Get returns at that moment. The Int cell therefore becomes
  // "3", its stored text, although GetInt on the source row reads 9 from the variable.
  ZRGenericItem copy(row);
  EXPECT_EQ(copy.Get(0), "live");
  EXPECT_EQ(copy.Get(1), "3");
  EXPECT_EQ(copy.Get(7), "1099511627776");
  live[0] = 'L';
  counter = 11;
  EXPECT_EQ(copy.Get(0), "live") << "no binding was copied";
  EXPECT_EQ(copy.GetInt(1), 3);
  EXPECT_EQ(copy.GetModel(), 1);
  EXPECT_EQ(copy.GetHandler(), table.get());

  ZRGenericItem assigned(nullptr, 2, 0);
  // The target takes over the source's column count, growing from 2 to 8, and reads the bound text
  // afresh, so it sees the capital letter written after the first copy was made.
  assigned = row;
  EXPECT_EQ(assigned.GetColumnCount(), 8);
  EXPECT_EQ(assigned.Get(0), "Live");
  assigned = assigned;
  EXPECT_EQ(assigned.Get(0), "Live") << "assignment to itself";
}

TEST(ZRGenericItem, TimesSurviveSaveAndLoad) {
  std::string dir = zr::test::MakeTempDir("cells");
  TestTable table = Typed();
  ZRGenericHandlerContext context;
  uint32_t a = table->Add(&context, "before", true);
  uint32_t b = table->Add(&context, "after", true);
  uint32_t c = table->Add(&context, "uint", true);
  table->SetTimeByKey(&context, a, 7, -1, true);
  table->SetTimeByKey(&context, b, 7, int64_t(1) << 33, true);
  table->SetUIntByKey(&context, c, 2, 4294967295u, true);
  ASSERT_TRUE(table->Save(&context, (dir + "/Typed.txt").c_str()));
  ASSERT_TRUE(table->Load(&context));
  ASSERT_EQ(table->GetCount(), 3);
  // Rows are looked up by their text after loading, so the checks do not rely on the order or keys
  // that Load gives.
  int32_t row = table->FindI(&context, 0, "before");
  EXPECT_EQ(table->GetTime(&context, row, 7), -1);
  row = table->FindI(&context, 0, "after");
  EXPECT_EQ(table->GetTime(&context, row, 7), int64_t(1) << 33);
  row = table->FindI(&context, 0, "uint");
  EXPECT_EQ(table->Get(&context, row, 2), "-1");
  EXPECT_EQ(table->GetUInt(&context, row, 2), 4294967295u);
  // An old file's 32-bit time reads alike.
  EXPECT_EQ(table->LoadText(&context, "old|||||||2147483647|\r\nneg|||||||-2147483648|\r\n"), 2);
  // Seven separators follow the first text, which puts the number in column 7, the date. The two
  // values are the ends of the signed 32-bit range.
  EXPECT_EQ(table->GetTime(&context, 0, 7), 2147483647);
  EXPECT_EQ(table->GetTime(&context, 1, 7), -2147483648LL);
}
