// The console's about view: the version texts of the build's programs,
// filled once while the title is set at every update, and the update
// check naming the console to the site (an HTTPS stub on 127.0.0.1 with a
// certificate of a test authority the check trusts).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QSslCertificate>
#include <csignal>

#include "CZRAboutView.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRTestCertificates.h"
#include "ZRUpdateCheck.h"
#include "ZRWinMailTestSupport.h"

namespace {

TEST(AboutView, FillsTheVersionTextsOnceAndTheTitleEveryTime) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  QString bin = QString::fromUtf8(ZR_BUILD_DIR) + QStringLiteral("/bin");
  CZRAboutView::SetProgramPlaces(bin + "/ZRWinMail", bin);
  CZRWinMailDoc document;
  document.OnNewDocument();
  CZRAboutView view;
  view.SetDocument(&document);
  view.show();
  view.OnUpdate();
  auto text = [&](int id) { return ZRFindControl<QLineEdit>(&view, id)->text(); };
  EXPECT_EQ(text(CZRAboutView::kOwnProduct), "Quillmere - ZRWinMail 4.9.07.020");
  EXPECT_EQ(text(CZRAboutView::kSmtpProduct), "Quillmere - ZRSmtp 4.9.07.020");
  EXPECT_EQ(text(CZRAboutView::kPop3Product), "Quillmere - ZRPop3 4.9.07.020");
  EXPECT_FALSE(text(CZRAboutView::kOwnDate).isEmpty());
  EXPECT_EQ(document.GetTitle(), "Quillmere - 4.9.07.020 - About");

  // A second update leaves the fields as they are and sets the title again.
  ZRFindControl<QLineEdit>(&view, CZRAboutView::kSmtpProduct)->setText("kept");
  document.SetTitle(QStringLiteral("other"));
  view.OnUpdate();
  EXPECT_EQ(text(CZRAboutView::kSmtpProduct), "kept");
  EXPECT_EQ(document.GetTitle(), "Quillmere - 4.9.07.020 - About");
  CZRAboutView::SetProgramPlaces(QString(), QString());
}

TEST(AboutView, TheUpdateCheckNamesTheConsoleToTheSite) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::SignedCertificate certificate{"localhost"};
  std::string folder = zr::test::MakeTempDir("site");
  pid_t stub = zr::test::Spawn({"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/tests/ZRMail/Gui/https_stub.py",
                                folder, "--cert", certificate.cert, "--key", certificate.key});
  for (int i = 0; i < 400 && zr::test::ReadFile(folder + "/port").empty(); ++i) usleep(25000);
  std::string port = zr::test::ReadFile(folder + "/port");
  ASSERT_FALSE(port.empty());
  QString site = QStringLiteral("https://localhost:%1/").arg(QString::fromStdString(port));
  ZRUpdateSite settings;
  settings.base = QUrl(site);
  settings.authorities = QSslCertificate::fromPath(QString::fromStdString(certificate.ca));
  settings.timeoutMs = 10000;
  settings.systemProxy = false;
  ZRUpdateSite::Set(settings);
  {
    CZRAboutView view;
    view.OnUpdate();
    QSignalSpy spy(&view.Check(), &ZRUpdateCheck::checked);
    view.OnCheck(false);
    EXPECT_TRUE(spy.wait(15000));
  }
  ZRUpdateSite::Set(ZRUpdateSite::Default());
  kill(stub, SIGTERM);
  zr::test::WaitChild(stub, 10000);
  std::string requests = zr::test::ReadFile(folder + "/requests.log");
  EXPECT_NE(requests.find("Quillmere - ZRWinMail Check Agent/4.9.07.020 " + site.toStdString()), std::string::npos)
      << requests;
}

}  // namespace
