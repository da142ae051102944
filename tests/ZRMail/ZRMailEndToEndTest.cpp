// The configuration tool against the real services, installed through the
// local service manager in this test's own installation: a POP3 user added
// on "Pop3 Users" logs in with Python's poplib without a restart, and an
// SMTP port changed on "General" and applied with a restart answers
// smtplib on the new port only.
#include <gtest/gtest.h>

#include <QTest>

#include "CZREdit.h"
#include "CZRPage01.h"
#include "CZRSheet.h"
#include "CZRTablePage.h"
#include "ZRGlobalData.h"
#include "ZRGuiFakes.h"
#include "ZRMailTestSupport.h"
#include "ZRRunningServices.h"
#include "ZRSys.h"

namespace {

using zr::test::MailApp;
using zr::test::MailAppMade;
using zr::test::PythonSucceeds;
using zr::test::Services;

TEST(EndToEnd, APop3UserAddedOnThePageLogsInAndANewSmtpPortAnswersAfterTheRestart) {
  // The tool loads its settings and tables once, from the installation the
  // services were set up in: where another test of this process made the
  // tool first, this one runs in a process of its own.
  if (MailAppMade() && !getenv("ZR_TEST_END_TO_END_CHILD")) {
    std::string self = zr::sys::ExecutablePath();
    EXPECT_EQ(zr::test::Run({self, "--gtest_filter=EndToEnd.*", "--gtest_brief=1"}, {"ZR_TEST_END_TO_END_CHILD=1"},
                            300000),
              0)
        << "the test failed in a process of its own (its output is above)";
    return;
  }
  Services services;
  ASSERT_GT(services.smtpPort, 0);
  auto smtpProbe = [](int port) {
    return "import smtplib\ntry:\n s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) +
           ", timeout=5)\n code = s.ehlo()[0]\n s.quit()\nexcept OSError:\n code = 0\n"
           "raise SystemExit(0 if code == 250 else 1)";
  };
  ASSERT_TRUE(PythonSucceeds(smtpProbe(services.smtpPort), 30)) << "the SMTP service answers first";

  ZRGuiSeamsScope restore;
  zr::test::FakeResponder responder;
  ZRGuiSeams::SetResponder(&responder);
  MailApp().m_iApplyRestartServices = 1;
  MailApp().m_iModeless = 0;
  CZRSheet* sheet = MailApp().CreateSheet();
  sheet->show();

  // A POP3 user, added and applied: the service takes it without a restart.
  auto* users = static_cast<CZRTablePage*>(sheet->Page(135));
  users->EnsureInitialized();
  users->Field(1003)->setText("e2euser");
  users->Field(1004)->setText("E2e-Pass1");
  users->Field(1005)->setText("e2euser");
  users->Field(1006)->setText("0");
  users->OnAdd();
  ASSERT_TRUE(users->OnApply());
  std::string login = "import poplib\ntry:\n p = poplib.POP3('127.0.0.1', " + std::to_string(services.pop3Port) +
                      ", timeout=5)\n p.user('e2euser')\n p.pass_('E2e-Pass1')\n p.stat()\n p.quit()\n"
                      "except (OSError, poplib.error_proto):\n raise SystemExit(1)";
  EXPECT_TRUE(PythonSucceeds(login, 30)) << "logged in within seconds";

  // The SMTP port on General, applied with Yes, Yes: the services restart.
  ASSERT_TRUE(sheet->SetCurrentPage(CZRPage01::kTemplate));
  auto* general = static_cast<CZRPage01*>(sheet->Page(CZRPage01::kTemplate));
  general->Edit(1010)->selectAll();
  QTest::keyClicks(general->Edit(1010), QString::number(services.newSmtpPort));
  ASSERT_TRUE(MailApp().IsSheetModified());
  responder.answers = {6, 6};
  EXPECT_EQ(MailApp().ApplyAllChanges(), 6);
  EXPECT_EQ(responder.questions.size(), 2u);
  EXPECT_TRUE(PythonSucceeds(smtpProbe(services.newSmtpPort), 60)) << "the new port answers";
  EXPECT_FALSE(PythonSucceeds(smtpProbe(services.smtpPort), 0)) << "the old one does not";
  EXPECT_TRUE(PythonSucceeds(login, 30)) << "the user is still there after the restart";
  delete sheet;
}

}  // namespace
