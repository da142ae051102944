// The message box (its buttons, its icon by kind) and the skinned context
// menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QTimer>

#include "CZRButton.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRMessageBox.h"
#include "ZRGuiFakes.h"
#include "ZRGuiTestSupport.h"
#include "ZRGuiText.h"

namespace {

using zr::test::GuiApp;

// What RunBox reads from a box while it is open. focused stays -1 when none of the four probed
// buttons has the focus.
struct Shown {
  std::vector<int> visible;
  int focused = -1;
  QString caption;
  QString text;
};

// Opens a real box, records what it shows, then acts on it.
int RunBox(CZRMessageBox& box, Shown& shown, const std::function<void(CZRMessageBox&)>& act) {
  // DoModal blocks until the box is answered, so the probe is queued first and runs from the event
  // loop inside DoModal. Its captures by reference stay valid for the same reason. act has to end
  // the box, or DoModal would not return.
  QTimer::singleShot(0, &box, [&] {
    // The order of this list is the order of shown.visible, so an expected set has to be written
    // as {6, 7} or {1, 2}, not the other way round.
    for (int id : {6, 7, 1, 2}) {
      CZRButton* button = ZRFindControl<CZRButton>(&box, id);
      // A button may exist in the box without being offered, so a hidden or disabled one is left
      // out.
      if (button && button->isVisible() && button->isEnabled()) shown.visible.push_back(id);
      if (button && button->hasFocus()) shown.focused = id;
    }
    shown.caption = box.windowTitle();
    shown.text = ZRFindControl<QPlainTextEdit>(&box, 1051)->toPlainText();
    act(box);
  });
  return box.DoModal();
}

TEST(MessageBox, TheButtonSetAndDefaultDecideWhatShowsAndWhatEnterAnswers) {
  GuiApp gui;
  // The key goes to the box itself and not to the focused button, so the answer depends on the box
  // passing Enter on to its default button.
  auto enter = [](CZRMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); };
  // Set 4 offers 6 and 7, set 1 offers 1 and 2, set 0 only 1. The last two rows are the fallbacks:
  // default 7 is not in set 0, so 1 takes the focus and the answer, and the unknown set 3 behaves
  // like set 0.
  const struct {
    int set, defaultButton;
    std::vector<int> visible;
    int focused, answer;
  } cases[] = {
      {4, 7, {6, 7}, 7, 7}, {4, 6, {6, 7}, 6, 6}, {1, 2, {1, 2}, 2, 2},
      {1, 1, {1, 2}, 1, 1}, {0, 7, {1}, 1, 1},    {3, 0, {1}, 1, 1},
  };
  for (const auto& c : cases) {
    CZRMessageBox box(QStringLiteral("Do You Want to Apply Changes ?"), c.set, c.defaultButton);
    Shown shown;
    box.show();
    // hasFocus() is true only in the active window, so without this shown.focused could stay -1.
    QApplication::setActiveWindow(&box);
    EXPECT_EQ(RunBox(box, shown, enter), c.answer) << c.set << "," << c.defaultButton;
    EXPECT_EQ(shown.visible, c.visible) << c.set << "," << c.defaultButton;
    EXPECT_EQ(shown.focused, c.focused) << c.set << "," << c.defaultButton;
    EXPECT_EQ(shown.caption, "Quillmere");
    EXPECT_EQ(shown.text, "Do You Want to Apply Changes ?");
  }
}

TEST(MessageBox, ClosingTheWindowAnswersCancelAndEveryButtonItsNumber) {
  GuiApp gui;
  CZRMessageBox closed(QStringLiteral("Only OK"), 0, 0);
  Shown shown;
  // Closing answers 2 even though set 0 shows no button 2, so callers can get an answer that no
  // visible button stands for.
  EXPECT_EQ(RunBox(closed, shown, [](CZRMessageBox& box) { box.close(); }), 2);
  for (int id : {6, 7}) {
    // The default is 6 in both rounds, so the round that clicks 7 shows that the click decides and
    // not the default.
    CZRMessageBox box(QStringLiteral("Yes or no"), 4, 6);
    Shown s;
    EXPECT_EQ(RunBox(box, s, [id](CZRMessageBox& b) { ZRFindControl<CZRButton>(&b, id)->click(); }), id);
  }
}

TEST(MessageBox, AResponderAnswersWithoutAWindowAndAnUnknownStringIsEmpty) {
  GuiApp gui(std::map<std::string, std::string>{}, kZRProfileWinMail);
  zr::test::ZRGuiFakeSeams seams;
  // One answer for two boxes: the first takes the 6, the second finds none left and comes back
  // with 2, the same as a closed window.
  seams.responder.answers = {6};
  CZRMessageBox box(101, 4, 7);
  EXPECT_EQ(box.DoModal(), 6);
  CZRMessageBox unknown(99999, 0, 0);
  EXPECT_EQ(unknown.DoModal(), 2);
  ASSERT_EQ(seams.responder.questions.size(), 2u);
  EXPECT_EQ(seams.responder.questions[0].text, "Quillmere");
  EXPECT_EQ(seams.responder.questions[0].buttons, 4);
  EXPECT_EQ(seams.responder.questions[0].defaultButton, 7);
  // The unknown string number still leads to a question, recorded with an empty text, rather than
  // to a skipped box.
  EXPECT_EQ(seams.responder.questions[1].text, "");
}

TEST(MessageBox, TheIconSaysQuestionNoticeOrErrorAndOkIsSpelledOneWay) {
  GuiApp gui;
  // The icon follows from the button set unless it is set by hand: set 4 gives the question mark
  // and set 0 the notice. Only the error box needs SetIcon, since its set is 0 too.
  CZRMessageBox question(QStringLiteral("Yes or no ?"), 4, 6);
  CZRMessageBox notice(QStringLiteral("Done"), 0, 1);
  CZRMessageBox error(QStringLiteral("Cannot Write"), 0, 1);
  error.SetIcon(ZRMessageIcon::Error);
  const struct {
    CZRMessageBox* box;
    QStyle::StandardPixmap icon;
  } cases[] = {{&question, QStyle::SP_MessageBoxQuestion},
               {&notice, QStyle::SP_MessageBoxInformation},
               {&error, QStyle::SP_MessageBoxCritical}};
  for (const auto& c : cases) {
    QImage shown;
    QString ok;
    Shown s;
    RunBox(*c.box, s, [&](CZRMessageBox& box) {
      shown = ZRFindControl<QLabel>(&box, 1084)->pixmap().toImage();
      // Control 1 is read in the question box as well, where set 4 offers only 6 and 7: the button
      // is there but not shown.
      ok = ZRFindControl<CZRButton>(&box, 1)->text();
      box.close();
    });
    EXPECT_EQ(shown, c.box->style()->standardIcon(c.icon).pixmap(32, 32).toImage()) << c.icon;
    EXPECT_EQ(ok, "&Ok");
  }
  // Installed only now, because with a responder in place DoModal opens no window and the probes
  // above would find nothing to read.
  zr::test::ZRGuiFakeSeams seams;
  CZRMessageBox::Error(QStringLiteral("Refused"));
  CZRMessageBox::Notice(QStringLiteral("Sent"));
  ASSERT_EQ(seams.responder.questions.size(), 2u);
  EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);
  EXPECT_EQ(seams.responder.questions[0].buttons, 0);
  EXPECT_EQ(seams.responder.questions[1].icon, ZRMessageIcon::Information);
}

// A row starting with 0 opens a new pop-up, and the rows starting with 1 after it are its items.
// Command 0 with an empty text makes a separator, which takes up a position: in "Records", command
// 175 is at position 1 and 200 at position 3.
const ZRMenuRow kMenu[] = {
    {0, 0, "Records"},
    {1, 174, "Edit Record\tShift+F2"},
    {1, 175, "&Add A Record\tShift+Insert"},
    {1, 0, ""},
    {1, 200, "&Delete\tDel"},
    {0, 0, "Other"},
    {1, 195, "Select &All"},
};
// The row count is taken from the array, so rows can be added above without a change here.
const ZRMenuResource kMenuResource = {137, kMenu, sizeof kMenu / sizeof kMenu[0]};

TEST(Menu, ItemsAreFoundByCommandOrPositionAndTheirPicturesShowEitherWay) {
  for (const char* colored : {"1", "0"}) {
    GuiApp gui(std::map<std::string, std::string>{{"Colored Menu", colored}});
    CZRMenuOwnerDraw menu;
    ASSERT_TRUE(menu.LoadMenu(kMenuResource));
    // Items are looked up in the selected pop-up only. Before a selection the call returns 0,
    // which is also what an enabled item gives.
    EXPECT_EQ(menu.EnableMenuItem(200, 0), 0) << "no pop-up selected yet";
    ASSERT_TRUE(menu.SelectSubMenu(0));
    EXPECT_FALSE(menu.SelectSubMenu(5));
    // Selected again so that the rest does not depend on what the failed selection of 5 leaves
    // behind.
    ASSERT_TRUE(menu.SelectSubMenu(0));
    QList<QAction*> items = menu.GetCurrentPopup()->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), "Edit Record\tShift+F2");
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(menu.SetMenuItemBitmaps(200, 0, &gui->m_BmpDelete, &gui->m_BmpDelete), 1);
    EXPECT_FALSE(items[3]->icon().isNull()) << "the picture shows with Colored Menu " << colored;
    // The return value is the state before the call. Position 1 was enabled, so graying it gives
    // 0; enabling the same item as command 175 then gives kGrayed. A command that is not found
    // gives -1.
    EXPECT_EQ(menu.EnableMenuItem(1, CZRMenuOwnerDraw::kByPosition | CZRMenuOwnerDraw::kGrayed), 0);
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_EQ(menu.EnableMenuItem(175, 0), CZRMenuOwnerDraw::kGrayed);
    EXPECT_EQ(menu.EnableMenuItem(999, 0), -1);
  }
}

TEST(Menu, APreparedMenuMeasuresItsMarginAndASeparatorIsAtLeastTwoHigh) {
  GuiApp gui;
  CZRMenuOwnerDraw menu;
  ASSERT_TRUE(menu.LoadMenu(kMenuResource));
  ASSERT_TRUE(menu.SelectSubMenu(0));
  menu.SetMenuItemBitmaps(200, 0, &gui->m_BmpDelete, nullptr);
  QWidget owner;
  // The picture has to be set before Prepare, which measures the margin that GetBitmapArea and
  // MeasureItem then use.
  menu.Prepare(&owner);
  QSize area = menu.GetBitmapArea();
  EXPECT_EQ(area, gui->m_BmpDelete.size() + QSize(8, 8));
  EXPECT_EQ(CZRMenuOwnerDraw::OwnerOf(menu.GetCurrentPopup()), &menu);

  QStyleOptionMenuItem separator;
  separator.menuItemType = QStyleOptionMenuItem::Separator;
  QSize line = menu.MeasureItem(separator, nullptr);
  EXPECT_GE(line.height(), 2);
  // With a picture of 16 by 16, for example, the area would be 24 by 24 and the separator 24 + 4 +
  // 8 = 36 wide.
  EXPECT_EQ(line.width(), area.width() + 4 + 8);
  QStyleOptionMenuItem item;
  item.menuItemType = QStyleOptionMenuItem::Normal;
  item.text = "&Delete\tDel";
  QSize normal = menu.MeasureItem(item, nullptr);
  // A row is never lower than the picture area, so a picture is not cut off when the font is
  // small.
  EXPECT_GE(normal.height(), area.height());
  EXPECT_GT(normal.width(), area.width() + 4);
}

}  // namespace
