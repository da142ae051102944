// The configuration tool in its default skin (the GUI settings as shipped),
// rendered offscreen page by page: buttons legible enabled and disabled,
// check boxes that show their state, read-only fields that look so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "CZREdit.h"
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

}  // namespace
