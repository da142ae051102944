// The record dialog: fields per column, what an existing row shows, the
// texts it gives back, by column type, and values outside a column's range
// refused.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <string>
#include <vector>

#include "CZREdit.h"
#include "CZRRecordDetail.h"
#include "ZRAbstractHandler.h"
#include "ZRGuiText.h"
#include "ZRGuiFakes.h"
#include "ZRGuiTestSupport.h"
#include "ZRTableCatalogue.h"

namespace {

// One column for each type flag, so that every conversion is met once. The tests address columns
// by their index here (2 Count, 4 Age, 7 Counter), so a new column belongs at the end, with the
// count in Fixture raised.
const ZRColumnDef kColumns[] = {
    {"Name", 120, "the name", 0x1},
    {"Password", 80, "the secret", 0x2},
    {"Count", 60, "how many", 0x10},
    {"Big", 60, "a long", 0x40},
    {"Age", 100, "a duration", 0x4000},
    {"Seen", 140, "a date", 0x2000},
    {"At", 80, "a time of day", 0x8000},
    {"Counter", 60, "an unsigned", 0x20},
};

// Members are built in the order they are declared: the application first, then the definition,
// then the table made from it. The constructor adds one row and keeps its key for the tests that
// edit.
struct Fixture {
  zr::test::GuiApp app;
  ZRTableDef def{"Record Test", 100, 8, kColumns, -1};
  ZRAbstractHandler table{def};
  uint32_t key = 0;
  Fixture() {
    ZRGenericHandlerContext context;
    // Cells are stored as plain text in column order, durations and times as seconds: 86400 is one
    // day and 3723 is 1 h 2 min 3 s. 3000000000 fits an unsigned 32-bit number but not a signed
    // one.
    key = table.Add(&context, {"bob", "s3cret", "42", "70000", "86400", "1700000000", "3723", "3000000000"}, true);
  }
};

// Value fields take every second id, so column 4 is at kFirstValueId + 8. Gives null for a column
// that has no field.
CZREdit* Value(CZRRecordDetail& dialog, int column) {
  return ZRFindControl<CZREdit>(&dialog, CZRRecordDetail::kFirstValueId + 2 * column);
}

TEST(RecordDetail, AddingStartsEmptyWithLabelsAndCaption) {
  Fixture f;
  CZRRecordDetail dialog(&f.table, "Add", 0);
  // Called directly, this builds and fills the fields without running the dialog.
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.windowTitle(), "Quillmere - Record Detail - Add - Record Test");
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(Value(dialog, i), nullptr) << i;
    EXPECT_TRUE(Value(dialog, i)->text().isEmpty()) << i;
  }
  auto* label = ZRFindControl<QLabel>(&dialog, CZRRecordDetail::kFirstLabelId + 2 * 4);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Age [a duration]");
  EXPECT_EQ(label->toolTip(), "Age [a duration]") << "the whole text, however narrow the label";
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
  // Index 8 is one past the last column, so no field may exist there.
  EXPECT_EQ(ZRFindControl<CZREdit>(&dialog, CZRRecordDetail::kFirstValueId + 2 * 8), nullptr);
}

TEST(RecordDetail, EditingShowsAndGivesBackByColumnType) {
  Fixture f;
  CZRRecordDetail dialog(&f.table, "Edit", f.key);
  dialog.OnInitDialog();
  // nullptr leaves a column out of the comparison of shown texts. The date is checked only by what
  // it gives back, further down.
  const char* shown[] = {"bob", "s3cret", "42", "70000", "0001 00:00:00", nullptr, "01:02:03", "3000000000"};
  for (int i = 0; i < 8; ++i)
    if (shown[i]) {
      EXPECT_EQ(ZRU8(Value(dialog, i)->text()), shown[i]) << i;
    }
  EXPECT_EQ(Value(dialog, 1)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Value(dialog, 0)->echoMode(), QLineEdit::Normal);

  Value(dialog, 2)->setText("12");
  // Two days and 30 seconds: 2 * 86400 + 30 = 172830, the text expected back.
  Value(dialog, 4)->setText("0002 00:00:30");
  // OnOK collects every field, so the untouched ones also go from their shown form back to the
  // stored one, such as 01:02:03 to 3723.
  dialog.OnOK();
  const char* back[] = {"bob", "s3cret", "12", "70000", "172830", "1700000000", "3723", "3000000000"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dialog.GetFieldValue(i), back[i]) << i;
  // An index past the last column or below zero gives an empty text and is no error.
  EXPECT_EQ(dialog.GetFieldValue(8), "");
  EXPECT_EQ(dialog.GetFieldValue(100), "");
  EXPECT_EQ(dialog.GetFieldValue(-1), "");
}

// The distribution lists' "Usage" is 0, 1 or 2: 7 is refused where it was
// typed, with a box naming it; the dialog stays open until it fits.
// A cell longer than a line edit's default maximum (32767) is shown and
// given back whole, never cut.
TEST(RecordDetail, ACellOfAnyLengthComesBackWhole) {
  Fixture f;
  std::string name(40000, 'n');
  ZRGenericHandlerContext context;
  // Written to the table before the dialog is made, so that OnInitDialog loads the long text.
  ASSERT_TRUE(f.table.SetByKey(&context, f.key, 0, name.c_str(), true));
  CZRRecordDetail dialog(&f.table, "Edit", f.key);
  dialog.OnInitDialog();
  EXPECT_EQ(Value(dialog, 0)->text().size(), 40000);
  // The cursor goes to the end without selecting, so insert() appends. Unlike setText(), this is
  // the way typed text takes, and a full line edit would drop the extra character.
  Value(dialog, 0)->end(false);
  Value(dialog, 0)->insert("!");
  dialog.OnOK();
  EXPECT_EQ(dialog.GetFieldValue(0), name + "!");
}

// A number is kept as typed or refused naming the field: never wrapped,
// cut at a letter or read without its blanks; the ends of each type's
// range are kept.
TEST(RecordDetail, ANumberIsKeptAsTypedOrRefused) {
  Fixture f;
  // The refusal box is answered by the responder, so OnOK returns instead of waiting for a user.
  zr::test::ZRGuiFakeSeams seams;
  // Column 2 is signed and column 7 unsigned, both of 32 bits, and each is tried at its ends and
  // one beyond. 4294967296 is the value that would turn into 0 if it were wrapped.
  const struct {
    int column;
    const char* typed;
    bool kept;
  } cases[] = {
      {2, "2147483647", true},  {2, "-2147483648", true}, {2, "2147483648", false}, {2, "4294967296", false},
      {2, "99999999999999999999", false}, {2, "12abc", false}, {2, " 2 5", false}, {2, "1,5", false},
      {7, "4294967295", true},  {7, "3000000000", true},  {7, "-1", false},         {7, "4294967296", false},
      {4, "1 99:99:99", false}, {4, "2147483648", false}, {4, "99999 23:59:59", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in column " + std::to_string(c.column));
    // The seams outlive the rounds, so the questions of the round before would be counted again.
    seams.responder.questions.clear();
    CZRRecordDetail dialog(&f.table, "Edit", f.key);
    dialog.OnInitDialog();
    dialog.show();
    Value(dialog, c.column)->setText(c.typed);
    dialog.OnOK();
    if (c.kept) {
      EXPECT_TRUE(seams.responder.questions.empty()) << seams.responder.Texts();
      EXPECT_NE(dialog.GetFieldValue(c.column), "");
      // A duration comes back in seconds and not as typed, so for column 4 only a non-empty text
      // is asked for.
      if (c.column != 4) {
        EXPECT_EQ(dialog.GetFieldValue(c.column), c.typed);
      }
    } else {
      ASSERT_EQ(seams.responder.questions.size(), 1u);
      EXPECT_TRUE(seams.responder.questions[0].text.contains(kColumns[c.column].name))
          << seams.responder.questions[0].text.toStdString();
      // After a refusal even the old value of the field is not given back, so a caller cannot
      // mistake it for a new one.
      EXPECT_EQ(dialog.GetFieldValue(c.column), "") << "nothing given back";
    }
  }
}

TEST(RecordDetail, AValueOutsideItsColumnsRangeIsRefused) {
  zr::test::GuiApp app;
  zr::test::ZRGuiFakeSeams seams;
  ZRAbstractHandler lists(kZRTableDistList);
  // The words for a column's allowed values come from here and reappear in the refusal box; a
  // column without such a limit gives null.
  ASSERT_STREQ(ZRColumnValues("Distribution List", "Usage"), "0, 1 or 2");
  EXPECT_EQ(ZRColumnValues("Distribution List", "Name"), nullptr);
  CZRRecordDetail dialog(&lists, "Add", 0);
  dialog.OnInitDialog();
  dialog.show();
  // The other fields are filled in, so that only "Usage" is left as a reason to refuse.
  Value(dialog, 0)->setText("team");
  Value(dialog, 1)->setText("a@x.test");
  // One value above the range and one below it. The same dialog is used for both and for the
  // accepted 2 afterwards, which shows that a refusal leaves it usable.
  for (const char* refused : {"7", "-1"}) {
    seams.responder.questions.clear();
    Value(dialog, 2)->setText(refused);
    dialog.OnOK();
    ASSERT_EQ(seams.responder.questions.size(), 1u) << refused;
    const QString& text = seams.responder.questions[0].text;
    EXPECT_TRUE(text.contains(QString("\"%1\"").arg(refused)) && text.contains("Usage") && text.contains("0, 1 or 2"))
        << text.toStdString();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible()) << refused;
    EXPECT_EQ(dialog.GetFieldValue(2), "") << "nothing given back";
  }
  Value(dialog, 2)->setText("2");
  seams.responder.questions.clear();
  dialog.OnOK();
  EXPECT_TRUE(seams.responder.questions.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetFieldValue(2), "2");
}

TEST(RecordDetail, TablesOfMoreThanAHundredColumnsAreRefused) {
  zr::test::GuiApp app;
  // 101 columns is the first count over the limit. The definition takes only a pointer to them, so
  // the vector has to outlive the table and the dialog.
  std::vector<ZRColumnDef> columns(101, ZRColumnDef{"C", 20, "", 0x1});
  ZRTableDef def{"Wide Table", 10, 101, columns.data(), -1};
  ZRAbstractHandler table(def);
  CZRRecordDetail dialog(&table, "Add", 0);
  // Comes back at once with 2, the answer of a cancelled dialog; if the dialog did open, the test
  // would hang here.
  EXPECT_EQ(dialog.DoModal(), 2);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
