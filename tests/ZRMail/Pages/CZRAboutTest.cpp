// The about page: the version texts read from the build's programs (their
// .zrversion sections), and the update check's tooltip naming the site.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "CZRAbout.h"
#include "CZRToolTipCtrl.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRMailTestSupport.h"

namespace {

TEST(AboutPage, ShowsTheVersionTextsOfTheThreePrograms) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  QString bin = QString::fromUtf8(ZR_BUILD_DIR) + QStringLiteral("/bin");
  CZRAbout::SetProgramPlaces(bin + "/ZRMail", bin);
  CZRAbout page;
  page.show();
  page.EnsureInitialized();
  auto text = [&](int id) { return ZRFindControl<QLineEdit>(&page, id)->text(); };
  EXPECT_EQ(text(1003), "Quillmere - ZRMail");
  EXPECT_EQ(text(1007), "Quillmere - ZRSmtp");
  EXPECT_EQ(text(1009), "Quillmere - ZRPop3");
  for (int id : {1006, 1008, 1010}) EXPECT_FALSE(text(id).isEmpty()) << id;  // the build date
  EXPECT_EQ(text(1006), text(1008));

  // A folder without the services leaves their fields empty.
  CZRAbout::SetProgramPlaces(bin + "/ZRMail", QStringLiteral("/nonexistent"));
  CZRAbout other;
  other.EnsureInitialized();
  EXPECT_TRUE(ZRFindControl<QLineEdit>(&other, 1007)->text().isEmpty());
  EXPECT_EQ(ZRFindControl<QLineEdit>(&other, 1003)->text(), "Quillmere - ZRMail");
  CZRAbout::SetProgramPlaces(QString(), QString());
  EXPECT_FALSE(page.IsPageModified());
}

}  // namespace
