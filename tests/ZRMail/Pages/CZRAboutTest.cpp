// The about page: the version texts read from the build's programs (their
// .zrversion sections) with the version numbers in view, links that say
// when no browser opens them, and the splash over the page's window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "CZRAbout.h"
#include "CZRSplashDialog.h"
#include "CZRToolTipCtrl.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRMailTestSupport.h"

namespace {

TEST(AboutPage, ShowsTheVersionTextsOfTheThreePrograms) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  QString bin = QString::fromUtf8(ZR_BUILD_DIR) + QStringLiteral("/bin");
  // The first place is the mail program's own file, the second the folder with the two services.
  // They are static, so they are set before a page reads them.
  CZRAbout::SetProgramPlaces(bin + "/ZRMail", bin);
  CZRAbout page;
  page.show();
  page.EnsureInitialized();
  auto text = [&](int id) { return ZRFindControl<QLineEdit>(&page, id)->text(); };
  EXPECT_EQ(text(1003), "Quillmere - ZRMail 4.9.07.020");
  EXPECT_EQ(text(1007), "Quillmere - ZRSmtp 4.9.07.020");
  EXPECT_EQ(text(1009), "Quillmere - ZRPop3 4.9.07.020");
  for (int id : {1006, 1008, 1010}) EXPECT_FALSE(text(id).isEmpty()) << id;  // the build date
  // The mail program and the SMTP service must show the same build date.
  EXPECT_EQ(text(1006), text(1008));

  // A folder without the services leaves their fields empty.
  CZRAbout::SetProgramPlaces(bin + "/ZRMail", QStringLiteral("/nonexistent"));
  CZRAbout other;
  other.EnsureInitialized();
  EXPECT_TRUE(ZRFindControl<QLineEdit>(&other, 1007)->text().isEmpty());
  // Only the services' folder was wrong, so the mail program's text is still read from its own
  // path.
  EXPECT_EQ(ZRFindControl<QLineEdit>(&other, 1003)->text(), "Quillmere - ZRMail 4.9.07.020");
  // The places outlive both pages and would otherwise reach later tests.
  CZRAbout::SetProgramPlaces(QString(), QString());
  // Filling the fields is no edit, so the page has nothing to apply.
  EXPECT_FALSE(page.IsPageModified());
}

TEST(AboutPage, AHomePageNoBrowserOpensIsSaidAndTheSplashShowsOverThePage) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  CZRAbout page;
  page.show();
  page.EnsureInitialized();
  auto* home = ZRFindControl<QPushButton>(&page, 1004);
  ASSERT_NE(home, nullptr);
  home->click();
  // The fake records the address instead of starting a browser, and reports success until its
  // answer is set to false.
  ASSERT_EQ(seams.urls.opened.size(), 1u);
  EXPECT_TRUE(seams.responder.questions.empty()) << "opened: nothing to say";
  seams.urls.answer = false;
  home->click();
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  // The box must name the address that was tried; both clicks ask for the same one, so the first
  // record serves.
  EXPECT_TRUE(seams.responder.questions[0].text.startsWith("No Browser Could Open \"" + seams.urls.opened[0].toString()))
      << seams.responder.questions[0].text.toStdString();
  EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);

  ZRFindControl<QPushButton>(&page, 1083)->click();
  CZRSplashDialog* splash = CZRSplashDialog::Current();
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->parentWidget(), page.window()) << "kept above the window that asked for it";
  EXPECT_TRUE(splash->isWindow()) << "a window of its own, not a part of the page";
  EXPECT_TRUE(splash->isVisible());
  // The splash is reached through a static call, so it is closed here rather than left open for
  // the next test.
  splash->close();
}

}  // namespace
