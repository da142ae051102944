// The report list: columns from a table, cells read live, the edit
// protocol with its parent, Enter and Escape in the editor, selection keys
// and the skinned cells and header.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <vector>

#include "CZRApplication.h"
#include "CZREditIn.h"
#include "CZRHeaderCtrl.h"
#include "CZRListCtrl.h"
#include "ZRAbstractHandler.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGuiResources.h"
#include "ZRGuiTestSupport.h"
#include "ZRListParent.h"

namespace {

using zr::test::GuiApp;
using zr::test::Name;
using zr::test::Near;
using Keys = std::map<std::string, std::string>;

// The last number of each column is its type, and the tests below show its effect: 0x10 aligns to
// the right, 0x2 shows asterisks in place of the text, and 0x4000 turns seconds into days and a
// time of day.
const ZRColumnDef kColumns[] = {
    {"Name", 120, nullptr, 0x1},
    {"Count", 80, nullptr, 0x10},
    {"Ratio", 80, nullptr, 0x100},
    {"Password", 80, nullptr, 0x2},
    {"Age", 100, nullptr, 0x4000},
};

// A table of rows "row<i>", i, "<i>.5", a password and an age of i days.
struct Table {
  // The definition stands before the table because members are built in declaration order and the
  // table's constructor takes it.
  ZRTableDef def{"Gui List Test", 262144, 5, kColumns, -1};
  ZRAbstractHandler table{def};
  std::vector<uint32_t> keys;
  explicit Table(int rows) {
    ZRGenericHandlerContext context;
    for (int i = 0; i < rows; ++i) {
      // Ages are in seconds: row 2 holds 2 * 86400 = 172800, which the list shows as "0002
      // 00:00:00".
      std::string name = "row" + std::to_string(i), count = std::to_string(i), ratio = std::to_string(i) + ".5",
                  age = std::to_string(i * 86400);
      // The key that Add returns is kept at the row's own index. The list is given these keys as
      // its rows, and a test can change a row of the table through them.
      keys.push_back(table.Add(&context, {name.c_str(), count.c_str(), ratio.c_str(), "secret", age.c_str()}, true));
    }
  }
};

// A parent that records every hook.
class Parent : public QWidget, public ZRListParent {
 public:
  std::vector<int> endEdits;
  std::vector<int> clicked;
  // The reply to the end of an edit: 0 leaves the storing to the list, which then writes column 0
  // only, and 1 says the parent has dealt with it.
  int answer = 0;
  bool openOnClick = true;
  int focusLost = 0;
  int deleteReleases = 0;
  // Row and column arrive packed in one number, row * 256 + column. The text is copied at once,
  // while the editor still exists, and is a null string if the editor is no line edit.
  int OnListEndEdit(CZRListCtrl*, int rowColumn, QWidget* editor) override {
    endEdits.push_back(rowColumn);
    lastText = qobject_cast<QLineEdit*>(editor) ? qobject_cast<QLineEdit*>(editor)->text() : QString();
    return answer;
  }
  void OnListColumnClicked(CZRListCtrl*, int column) override { clicked.push_back(column); }
  // A click opens the editor from here, in the parent, so the tests with real clicks depend on
  // openOnClick being true.
  void OnListClick(CZRListCtrl* list, int row, int column) override {
    if (openOnClick) list->EditSubItem(row, column, 0);
  }
  void OnListFocusLost(CZRListCtrl*) override { ++focusLost; }
  QString lastText;

 protected:
  // Qt hands a key event that a child ignores on to its parent widget. A count above zero would
  // therefore mean that the list let the Delete key through.
  void keyReleaseEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Delete) ++deleteReleases;
    QWidget::keyReleaseEvent(event);
  }
};

// The order of the members matters: they are destroyed in reverse, so the parent and with it the
// list go first, then the table the list reads, and the application last.
struct Fixture {
  GuiApp gui;
  Table data;
  Parent parent;
  // Owned by parent through Qt's object tree, so it is never deleted here.
  CZRListCtrl* list;
  explicit Fixture(int rows, const Keys& keys = {}) : gui(keys), data(rows) {
    auto* layout = new QVBoxLayout(&parent);
    list = new CZRListCtrl(&parent);
    layout->addWidget(list);
    list->SetListParent(&parent);
    list->SetColumnsFromHandler(&data.table);
    list->SetRowKeys(data.keys);
    parent.resize(600, 400);
    parent.show();
    // Keyboard focus and synthetic clicks need a window that is shown and active, so the
    // constructor waits for that before a test begins.
    QApplication::setActiveWindow(&parent);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&parent));
  }
  void Click(int row, int column) {
    // The cell's rectangle is in viewport coordinates, so the click must go to the viewport, not
    // to the list widget around it.
    QRect cell = list->visualRect(list->Model()->index(row, column));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }
};

TEST(ListCtrl, ColumnsComeFromTheTableAndCellsShowItByType) {
  Fixture f(3);
  ASSERT_EQ(f.list->Model()->columnCount(), 5);
  const struct {
    int column;
    const char* heading;
    Qt::Alignment alignment;
    const char* row2;
  } columns[] = {{0, "Name", Qt::AlignLeft, "row2"},
                 {1, "Count", Qt::AlignRight, "2"},
                 {2, "Ratio", Qt::AlignLeft, "2.5"},
                 {3, "Password", Qt::AlignLeft, "*****"},
                 {4, "Age", Qt::AlignLeft, "0002 00:00:00"}};
  for (const auto& c : columns) {
    QAbstractItemModel* model = f.list->Model();
    EXPECT_EQ(model->headerData(c.column, Qt::Horizontal, Qt::DisplayRole).toString(), c.heading);
    // The role delivers horizontal and vertical flags in one integer; the mask leaves the
    // horizontal part for the comparison.
    Qt::Alignment alignment = Qt::Alignment(model->data(model->index(2, c.column), Qt::TextAlignmentRole).toInt());
    EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, c.alignment) << c.heading;
    EXPECT_EQ(f.list->GetItemText(2, c.column), c.row2) << c.heading;
  }
  EXPECT_EQ(f.list->columnWidth(1), 80);
  // Cells are read when shown: a row changed elsewhere shows its new text.
  ZRGenericHandlerContext context;
  f.data.table.SetByKey(&context, f.data.keys[1], 1, "77", true);
  EXPECT_EQ(f.list->GetItemText(1, 1), "77");
}

TEST(ListCtrl, AClickIntoAnotherCellEndsTheOpenEditOnceBeforeTheNewEditorOpens) {
  Fixture f(5);
  ASSERT_TRUE(f.list->EditSubItem(1, 1, 0));
  auto* first = qobject_cast<CZREditIn*>(f.list->GetEditWindow());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "c1131");
  EXPECT_EQ(first->text(), "1");
  // A click into the editor itself keeps the edit.
  QTest::mouseClick(first, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(f.parent.endEdits.empty());

  // The click reaches the parent's OnListClick, which asks for an editor in cell (2, 2). That
  // request has to close the edit in (1, 1) first, so exactly one end is reported, as 1 * 256 + 1
  // = 257.
  f.Click(2, 2);
  // Events are served twice so that work posted while the first round runs is done before the
  // checks.
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_EQ(f.parent.endEdits.size(), 1u);
  EXPECT_EQ(f.parent.endEdits[0], 1 * 256 + 1);
  EXPECT_EQ(f.list->GetEditRow(), 2);
  EXPECT_EQ(f.list->GetEditColumn(), 2);
  ASSERT_NE(f.list->GetEditWindow(), nullptr);
  EXPECT_NE(f.list->GetEditWindow(), first);
}

// In a dialog with a default button, as every page and view is: Enter ends
// the edit with the typed text, Escape drops it; the dialog takes neither
// key (no default button, no reject) and stays open.
TEST(ListCtrl, EnterCommitsAndEscapeCancelsTheCellNeverTheDialog) {
  GuiApp gui;
  Table data(3);
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  // No owner is named here: adding it to the dialog's layout below makes it the dialog's child,
  // and the dialog deletes it.
  auto* parent = new Parent;
  auto* inner = new QVBoxLayout(parent);
  auto* list = new CZRListCtrl(parent);
  inner->addWidget(list);
  list->SetListParent(parent);
  list->SetColumnsFromHandler(&data.table);
  list->SetRowKeys(data.keys);
  layout->addWidget(parent);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setDefault(true);
  layout->addWidget(ok);
  QSignalSpy finished(&dialog, &QDialog::finished);
  dialog.resize(600, 400);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  parent->answer = 1;  // the parent stores the value

  // The expected counts add up over the rows: Escape reports nothing, Return makes it 1, the
  // keypad's Enter makes it 2, and the closing Escape leaves it at 2.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    size_t endEdits;  // after the key
  } cases[] = {{Qt::Key_Escape, Qt::NoModifier, 0},
               {Qt::Key_Return, Qt::NoModifier, 1},
               {Qt::Key_Enter, Qt::KeypadModifier, 2},
               {Qt::Key_Escape, Qt::NoModifier, 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(list->EditSubItem(1, 0, 0));
    QWidget* editor = list->GetEditWindow();
    // The editor must own the keyboard as soon as it opens, or the keys sent below would not be a
    // fair picture of typing.
    ASSERT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(editor, "typed");
    QTest::keyClick(editor, c.key, c.modifiers);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible()) << c.key;
    EXPECT_EQ(finished.count(), 0) << c.key;
    EXPECT_EQ(list->GetEditWindow(), nullptr) << "the edit ended: " << c.key;
    EXPECT_EQ(QApplication::focusWidget(), list) << "the keyboard stays in the list";
    ASSERT_EQ(parent->endEdits.size(), c.endEdits) << c.key;
  }
  // The cell held "row1", so the editor opens with its text selected and typing replaces it;
  // otherwise this would read "row1typed".
  EXPECT_EQ(parent->lastText, "typed");
}

TEST(ListCtrl, AParentAnsweringZeroHasColumnZeroWrittenAndNoOtherColumn) {
  Fixture f(3);
  f.parent.openOnClick = false;
  f.list->EditSubItem(0, 0, 0);
  auto* editor = qobject_cast<QLineEdit*>(f.list->GetEditWindow());
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "renamed");
  // Opening an editor in another cell is enough to end the current edit, without a click or Enter.
  // The parent answers 0, so the list stores "renamed" in column 0 itself.
  f.list->EditSubItem(0, 1, 0);  // ends the first edit
  EXPECT_TRUE(f.list->IsEditModified());
  EXPECT_EQ(f.list->GetItemText(0, 0), "renamed");
  auto* second = qobject_cast<QLineEdit*>(f.list->GetEditWindow());
  QTest::keyClicks(second, "9");
  f.list->EditSubItem(1, 0, 0);
  // The parent did receive the "9" but stored nothing, and the list writes no column other than 0,
  // so the cell still shows the table's "0".
  EXPECT_EQ(f.list->GetItemText(0, 1), "0") << "only column 0 is written by the list";
  EXPECT_EQ(f.parent.lastText, "9");

  // With the answer 1 even column 0 is left to the parent, which stores nothing here, so "row1"
  // survives the typed "x".
  f.parent.answer = 1;
  QTest::keyClicks(qobject_cast<QLineEdit*>(f.list->GetEditWindow()), "x");
  f.list->EditSubItem(2, 1, 0);
  EXPECT_EQ(f.list->GetItemText(1, 0), "row1") << "the parent did everything";
  // The three ended edits are (0, 0), (0, 1) and (1, 0). The one opened last, in (2, 1), is still
  // open and not counted.
  EXPECT_EQ(f.parent.endEdits.size(), 3u);
}

TEST(ListCtrl, EditorFlagsAndEditableColumnsDecideWhatOpens) {
  Fixture f(2);
  EXPECT_FALSE(f.list->EditSubItem(0, 9, 0)) << "no such column";
  f.list->SetColumnEditable(2, false);
  EXPECT_FALSE(f.list->EditSubItem(0, 2, 0));
  // The third argument sets how the editor behaves: 0x02 hides the typed text, 0x10 accepts digits
  // only, and 0x100 puts no validator on the input.
  ASSERT_TRUE(f.list->EditSubItem(0, 3, 0x02));
  EXPECT_EQ(qobject_cast<QLineEdit*>(f.list->GetEditWindow())->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(f.list->EditSubItem(0, 1, 0x10));
  auto* digits = qobject_cast<QLineEdit*>(f.list->GetEditWindow());
  digits->clear();
  // The letter and the minus sign are dropped one by one while the digits around them are kept, so
  // "4a-2" becomes "42".
  QTest::keyClicks(digits, "4a-2");
  EXPECT_EQ(digits->text(), "42");
  ASSERT_TRUE(f.list->EditSubItem(0, 4, 0x100));
  EXPECT_EQ(qobject_cast<QLineEdit*>(f.list->GetEditWindow())->validator(), nullptr);
  // An open editor belongs to a row, so removing the rows must close it as well.
  f.list->DeleteAllRows();
  EXPECT_EQ(f.list->GetEditWindow(), nullptr);
}

TEST(ListCtrl, KeysSelectAllAndNoneAndDeleteStaysInTheList) {
  Fixture f(5000);
  f.list->setFocus();
  QTest::keyClick(f.list, Qt::Key_A, Qt::ControlModifier);
  // With 5000 rows the selection is checked by its size and its first row; -1 is the first row of
  // an empty selection.
  EXPECT_EQ(f.list->GetSelectedCount(), 5000);
  EXPECT_EQ(f.list->GetFirstSelected(), 0);
  QTest::keyClick(f.list, Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ(f.list->GetSelectedCount(), 0);
  EXPECT_EQ(f.list->GetFirstSelected(), -1);
  // Only the release is sent, since that is the event the parent counts.
  QTest::keyRelease(f.list, Qt::Key_Delete);
  EXPECT_EQ(f.parent.deleteReleases, 0);

  // Emits the header's own signal in place of a mouse click and checks that the list passes the
  // column number on to its parent.
  f.list->Header()->sectionClicked(3);
  EXPECT_EQ(f.parent.clicked, std::vector<int>{3});
}

TEST(ListCtrl, CellsAndHeaderPaintWithTheSkin) {
  Fixture f(4);
  // The replacement has to be in place before Load, which builds the skin from it. White has all
  // bits set, so ANDing it leaves the gradient's colours unchanged.
  ZRReplaceBitmapResource(157, zr::test::Solid(8, 8, Qt::white));
  f.gui.Load();  // the Header overlay white: the gradient shows through the AND
  f.list->selectRow(1);
  f.list->setColumnWidth(0, 60);
  f.list->setColumnWidth(1, 60);
  QImage shot = f.list->viewport()->grab().toImage();
  QRect even = f.list->visualRect(f.list->Model()->index(0, 0));
  QRect odd = f.list->visualRect(f.list->Model()->index(0, 1));
  QRect selected = f.list->visualRect(f.list->Model()->index(1, 1));
  // The sample lies one pixel inside the cell's left edge, to keep clear of the text. The expected
  // colours are the default grades divided by 256: 32768 gives 128, 40960 gives 160, 49152 gives
  // 192 and 65280 gives 255.
  EXPECT_TRUE(Near(shot.pixelColor(even.left() + 1, even.center().y()), QColor(128, 128, 255)))
      << "even column Grade0: " << Name(shot.pixelColor(even.left() + 1, even.center().y()));
  EXPECT_TRUE(Near(shot.pixelColor(odd.left() + 1, odd.center().y()), QColor(160, 160, 255)))
      << "odd column Grade1: " << Name(shot.pixelColor(odd.left() + 1, odd.center().y()));
  EXPECT_TRUE(Near(shot.pixelColor(selected.left() + 1, selected.center().y()), QColor(192, 192, 255)))
      << "selected row Grade2: " << Name(shot.pixelColor(selected.left() + 1, selected.center().y()));

  // Header: image 2 has Grade2 and its marker's black at the corner; 0 has Grade0.
  f.list->SetHeaderImage(0, 2);
  f.list->SetHeaderImage(1, 0);
  QImage head = f.list->Header()->grab().toImage();
  int x0 = f.list->Header()->sectionViewportPosition(0), x1 = f.list->Header()->sectionViewportPosition(1);
  QSize marker = f.gui->m_BmpSortImage2.size();
  ASSERT_FALSE(marker.isEmpty());
  QImage markerImage = f.gui->m_BmpSortImage2.toImage();
  int blackX = -1, blackY = -1;
  // Looks for the marker's first black pixel, row by row. The break leaves only the inner loop;
  // the outer one ends through its own test of blackX.
  for (int y = 0; y < marker.height() && blackX < 0; ++y)
    for (int x = 0; x < marker.width(); ++x)
      if (markerImage.pixelColor(x, y) == QColor(Qt::black)) {
        blackX = x;
        blackY = y;
        break;
      }
  ASSERT_GE(blackX, 0);
  // Black ANDed with any background stays black, so this pixel proves that the marker was drawn,
  // whatever gradient lies under it.
  EXPECT_EQ(head.pixelColor(x0 + blackX, blackY), QColor(Qt::black)) << "the marker ANDed at the corner";
  // Taken near the bottom of the header, where the grade of the section's image shows: image 2
  // gives Grade2 and image 0 gives Grade0.
  EXPECT_TRUE(Near(head.pixelColor(x0 + 1, head.height() - 2), QColor(192, 192, 255)))
      << Name(head.pixelColor(x0 + 1, head.height() - 2));
  EXPECT_TRUE(Near(head.pixelColor(x1 + 1, head.height() - 2), QColor(128, 128, 255)))
      << Name(head.pixelColor(x1 + 1, head.height() - 2));
  // The replacement is not tied to the fixture, so it is taken back here, or later tests would
  // load the white bitmap too.
  ZRClearBitmapReplacements();
}

TEST(ListCtrl, WithTheListSwitchOffCellsArePlatformButTheHeaderStaysSkinned) {
  Fixture f(2, Keys{{"Colored List Ctrl", "0"}});
  f.list->SetHeaderImage(0, 1);
  QImage shot = f.list->viewport()->grab().toImage();
  // Column 1 is an odd one, which the skin would paint in Grade1, (160, 160, 255). That this
  // colour is absent shows the cells are left to the platform.
  QRect cell = f.list->visualRect(f.list->Model()->index(0, 1));
  EXPECT_FALSE(Near(shot.pixelColor(cell.left() + 1, cell.center().y()), QColor(160, 160, 255)));
  // The switch set to 0 covers the cells only. The header still paints the grade chosen by its
  // image.
  QImage head = f.list->Header()->grab().toImage();
  int x = f.list->Header()->sectionViewportPosition(0) + 1;
  EXPECT_TRUE(Near(head.pixelColor(x, head.height() - 2), QColor(160, 160, 255)))
      << "image 1: Grade1 " << Name(head.pixelColor(x, head.height() - 2));
}

}  // namespace
