// The configuration tool in its default skin (the GUI settings as shipped),
// rendered offscreen page by page: buttons legible enabled and disabled,
// check boxes that show their state, read-only fields that look so, the
// selected tab and tree row standing apart, a sheet that fits 800x600.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "CZREdit.h"
#include "CZRPage0D.h"
#include "CZRSheet.h"
#include "CZRPropertyPage.h"
#include "ZRGuiFakes.h"
#include "ZRMailTestSupport.h"
#include "ZRSkinShots.h"

namespace {

using zr::test::MailApp;

TEST(SkinShots, EveryPageShowsEveryStateInTheDefaultSkin) {
  zr::test::ZRGuiFakeSeams seams;
  CZRMailApp& app = MailApp();
  ASSERT_EQ(app.m_iColored, 1) << "the shipped GUI settings";
  zr::test::SkinStyle skin;
  app.m_iModeless = 0;
  CZRSheet sheet(1, false);
  sheet.resize(1000, 700);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  // General (service buttons, switches), a table page, the encoding tool,
  // the users tree, About, the whois search.
  for (int page : {129, 137, 138, 165, 100, 9}) {
    ASSERT_TRUE(sheet.SetCurrentPage(page)) << page;
    QTest::qWait(20);  // the layouts settle
    zr::test::Shot(&sheet, "zrmail-page-" + std::to_string(page));
    for (const std::string& wrong : zr::test::IllegibleButtons(&sheet)) ADD_FAILURE() << page << ": " << wrong;
    for (const std::string& wrong : zr::test::FaintCheckBoxes(&sheet)) ADD_FAILURE() << page << ": " << wrong;
  }
  // A read-only field is not drawn as a field to type into.
  ASSERT_TRUE(sheet.SetCurrentPage(100));
  auto* shown = ZRFindControl<CZREdit>(sheet.Page(100), 1003);
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(shown->isReadOnly());
  CZREdit typed(&sheet);
  typed.show();
  EXPECT_NE(shown->palette().base().color(), typed.palette().base().color());
}

// The pixels where two images of one size differ.
int Differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++count;
  return count;
}

// The selected tab is drawn apart from the others (its face differs from
// its neighbour's); the selected row of the users tree shows its text 4.5:1
// against the selection; the sheet fits an 800x600 screen.
TEST(SkinShots, TheSelectionStandsApartAndTheSheetFitsASmallScreen) {
  zr::test::ZRGuiFakeSeams seams;
  CZRMailApp& app = MailApp();
  ASSERT_TRUE(app.Skinned(&CZRApplication::m_iColoredTabCtrl)) << "the shipped GUI settings";
  zr::test::SkinStyle skin;
  app.m_iModeless = 0;
  CZRSheet sheet(1, false);
  QSize least = sheet.minimumSizeHint();
  EXPECT_LE(least.width(), 800) << least.width();
  EXPECT_LE(least.height(), 560) << "room for the title bar and a panel: " << least.height();
  sheet.resize(800, 560);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QTabBar* bar = sheet.GetTabControl()->tabBar();
  QImage shots[2];
  int tabs[2] = {129, 133};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sheet.SetCurrentPage(tabs[i]));
    QTest::qWait(20);
    zr::test::Shot(&sheet, "zrmail-tab-" + std::to_string(tabs[i]));
    shots[i] = bar->grab().toImage();
  }
  EXPECT_GT(Differing(shots[0], shots[1]), 100) << "the tab bar shows which tab is selected";
  QRect selected = bar->tabRect(bar->currentIndex()).adjusted(3, 3, -3, -3);
  QRect other = bar->tabRect(bar->currentIndex() - 1).adjusted(3, 3, -3, -3);
  EXPECT_NE(zr::test::Face(shots[1], selected), zr::test::Face(shots[1], other));

  ASSERT_TRUE(sheet.SetCurrentPage(165));
  auto* tree = ZRFindControl<QTreeView>(sheet.Page(165), CZRPage0D::kTreeId);
  ASSERT_NE(tree, nullptr);
  ASSERT_GT(tree->model()->rowCount(), 0);
  QModelIndex first = tree->model()->index(0, 0);
  tree->setCurrentIndex(first);
  QTest::qWait(20);
  for (bool focused : {true, false}) {
    if (focused) tree->setFocus();
    else sheet.GetTabControl()->setFocus();
    QTest::qWait(20);
    zr::test::Shot(&sheet, std::string("zrmail-users-selected-") + (focused ? "focused" : "unfocused"));
    QImage image = tree->viewport()->grab().toImage();
    QRect row = tree->visualRect(first).adjusted(1, 1, -1, -1);
    QColor face = zr::test::Face(image, row);
    EXPECT_GE(zr::test::Standing(image, row, face, zr::test::kLegible), 6)
        << (focused ? "focused" : "not focused") << ": the selected row's text on " << face.name().toStdString();
  }
}

}  // namespace
