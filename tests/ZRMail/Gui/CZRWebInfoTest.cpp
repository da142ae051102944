// The web information page and the splash window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include "CZRSplashDialog.h"
#include "CZRWebInfo.h"
#include "ZRGuiFakes.h"
#include "ZRGuiTestSupport.h"
#include "ZRGuiText.h"

namespace {

using zr::test::GuiApp;

TEST(WebInfo, NavigatesOnceOverTwoActivationsAndApplyWritesNothing) {
  GuiApp gui;
  zr::test::ZRGuiFakeSeams seams;
  // Read before the page exists, so that a write at any point from its creation to OnApply would
  // show in the comparison below.
  std::string settings = zr::test::ReadFile(gui.config + "/ZRMailGui.ini");
  CZRWebInfo page;
  EXPECT_EQ(page.objectName(), "IDD_140");
  EXPECT_EQ(page.windowTitle(), "Web Information");
  page.show();
  page.hide();
  // The second showing must not load the page again, which would also lose the user's place in it.
  page.show();
  EXPECT_EQ(page.Browser().NavigationCount(), 1);
  EXPECT_EQ(ZRControlId(&page.Browser()), 1068);
  EXPECT_TRUE(page.Browser().toPlainText().contains("Quillmere")) << "the shipped page is shown";
  EXPECT_TRUE(page.IsPageReady());
  EXPECT_EQ(page.ToolTip().GetMaxTipWidth(), 320);
  EXPECT_EQ(page.ToolTip().GetDelayTime(), 30000);

  // OnApply has nothing to save but still has to succeed and clear the mark.
  page.SetPageModified(true);
  EXPECT_TRUE(page.OnApply());
  EXPECT_FALSE(page.IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(gui.config + "/ZRMailGui.ini"), settings);

  // A web link goes to the user's browser, never into the program.
  page.Browser().Navigate("https://www.quillmere.invalid/news");
  // The seam records the link in place of starting a browser. The page shown before must still be
  // there afterwards.
  ASSERT_EQ(seams.urls.opened.size(), 1u);
  EXPECT_EQ(seams.urls.opened[0].toString(), "https://www.quillmere.invalid/news");
  EXPECT_TRUE(page.Browser().toPlainText().contains("Quillmere"));
}

TEST(Splash, OneWindowAtATimeAndAClosedOneComesBack) {
  GuiApp gui;
  CZRSplashDialog* first = CZRSplashDialog::Show();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CZRSplashDialog::Show(), first) << "a second request while it shows";
  EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
  QString text = ZRFindControl<QPlainTextEdit>(first, 1051)->toPlainText();
  // Only the start and the end of the text are compared, as the date in between is left open.
  EXPECT_TRUE(text.startsWith("Quillmere\nMail Server Suite\nConfiguration Tool\nVersion :4.9.07.020\nDate:"));
  EXPECT_TRUE(text.endsWith("\n\nUsing OpenSSL for TLSv1.2 and TLSv1.3")) << text.toStdString();
  EXPECT_FALSE(text.contains("SSLv3"));

  // The window is deleted after it closes, so first must not be used from then on. The QPointer
  // turns null by itself when that happens.
  QPointer<CZRSplashDialog> gone = first;
  first->close();
  EXPECT_EQ(CZRSplashDialog::Current(), nullptr);
  // Current() is null right after close(), but the deletion may need the event loop, which
  // qWaitFor keeps running for up to a second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 1000));
  CZRSplashDialog* again = CZRSplashDialog::Show();
  ASSERT_NE(again, nullptr);
  again->close();
}

}  // namespace
