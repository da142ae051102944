// The configuration tool against the real services, installed through the
// local service manager in this test's own installation: a POP3 user added
// on "Pop3 Users" logs in with Python's poplib without a restart, and an
// SMTP port changed on "General" and applied with a restart answers
// smtplib on the new port only.
#include <gtest/gtest.h>

#include <QTest>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CZREdit.h"
#include "CZRPage01.h"
#include "CZRSheet.h"
#include "CZRTablePage.h"
#include "ZRGlobalData.h"
#include "ZRGuiFakes.h"
#include "ZRIni.h"
#include "ZRMailTestSupport.h"
#include "ZRSys.h"

namespace {

using zr::test::MailApp;

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

std::string Program(const char* name) { return std::string(ZR_BUILD_DIR) + "/bin/" + name; }

// Runs a Python snippet until it exits with 0 or the time is up.
bool PythonSucceeds(const std::string& script, int seconds) {
  int64_t deadline = zr::sys::MonotonicMs() + seconds * 1000;
  do {
    if (zr::test::Run({"/usr/bin/python3", "-c", script}, {}, 15000) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (zr::sys::MonotonicMs() < deadline);
  return false;
}

// Both services installed and started in this process's installation, and
// removed again at the end.
struct Services {
  int smtpPort = FreePort();
  int newSmtpPort = FreePort();
  int pop3Port = FreePort();
  Services() {
    setenv("ZR_SERVICE_BACKEND", "local", 1);
    std::string config = zr::test::Home() + "/Config";
    zr::test::Run({"/bin/mkdir", "-p", config});
    const std::pair<const char*, std::string> smtp[] = {
        {"port", std::to_string(smtpPort)}, {"Smtp Service IP", "127.0.0.1"}, {"Sleep On DNS Black List", "0"},
        {"Check Email DnsBL", "0"},         {"Pop3 Retrieve Enable", "0"}};
    for (const auto& [key, value] : smtp)
      zr::sys::IniPutString("ZRSmtpServer", key, value.c_str(), config + "/ZRSmtpServer.ini");
    const std::pair<const char*, std::string> pop3[] = {
        {"Pop3 port", std::to_string(pop3Port)}, {"Pop3 Service IP", "127.0.0.1"}, {"Http Enable", "0"},
        {"Imap Enable", "0"}, {"News Enable", "0"}, {"Pop3 Enable DNS BL Threading", "0"}};
    for (const auto& [key, value] : pop3)
      zr::sys::IniPutString("ZRPop3Server", key, value.c_str(), config + "/ZRPop3Server.ini");
    for (const char* name : {"ZRSmtp", "ZRPop3"}) {
      EXPECT_EQ(zr::test::Run({Program(name), "-installonly"}, {}, 60000), 0) << name;
      EXPECT_EQ(zr::test::Run({Program(name), "-start"}, {}, 60000), 0) << name;
    }
  }
  // Stopped; their records go with the test's private folder.
  ~Services() {
    for (const char* name : {"ZRPop3", "ZRSmtp"}) zr::test::Run({Program(name), "-stop"}, {}, 60000);
  }
};

TEST(EndToEnd, APop3UserAddedOnThePageLogsInAndANewSmtpPortAnswersAfterTheRestart) {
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
