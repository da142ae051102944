// The console's general view and statistics tables against both services
// running in the test's installation (they share its shared counters), each
// ticked by hand until it shows what the clients did: two SMTP sessions
// held open by smtplib, then closed; a mail sent with smtplib and read with
// imaplib; the SMTP peer's address while its session lasts.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <memory>

#include "CZRGeneralView.h"
#include "CZRListCtrl.h"
#include "CZRListView.h"
#include "ZRGuiText.h"
#include "ZRRunningServices.h"
#include "ZRShare.h"
#include "ZRWinMailTestSupport.h"

namespace {

constexpr const char* kPassword = "Live-Pass1";
constexpr int kBoundMs = 30000;

// A console view of a statistics table (View > Statistics > ...).
std::unique_ptr<CZRListView> StatisticsView(int command) {
  zr::test::WinMailApp().SetCurrentView(command);
  auto view = std::make_unique<CZRListView>();
  view->show();
  view->OnUpdate();
  return view;
}

// Whether the addresses view lists the peer under the protocol (each row
// names its protocol table; a heading row has "----" for the address).
bool Listed(CZRListView& view, const char* protocol, const char* peer) {
  for (int row = 0; row < view.List()->GetItemCount(); ++row)
    if (view.List()->GetItemText(row, 0) == protocol && view.List()->GetItemText(row, 1) == peer) return true;
  return false;
}

TEST(LiveCounters, SessionsMailAndPeersOfTheRunningServicesShowAtTheNextTick) {
  // The shared counters outlive the services of an earlier test of this
  // process: start from the zeroes a first start finds.
  ZRShareZeroes();
  int imapPort = zr::test::FreePort();
  zr::test::Services services(
      {{"ZRSmtpServer", "Local Domain", "live.test"},
       {"ZRSmtpServer", "Local Host Name", "mx"},
       {"ZRSmtpServer", "Consider MX Not Local", "0"},
       {"ZRPop3Server", "Imap Enable", "1"},
       {"ZRPop3Server", "Imap port", std::to_string(imapPort)}},
      [] {
        EXPECT_EQ(zr::test::Run({zr::test::Program("ZRSmtp"), "-usersettings", "add", "mailbox", "dest", "localuser",
                                 "dest", "localpassword", kPassword, "mail", "dest@live.test", "readonly", "0"},
                                {}, 60000),
                  0);
      });
  std::string smtp = "import smtplib\ns = smtplib.SMTP('127.0.0.1', " + std::to_string(services.smtpPort) +
                     ", timeout=10)\ns.ehlo()\n";
  ASSERT_TRUE(zr::test::PythonSucceeds(smtp + "s.quit()\n", 30)) << "the SMTP service answers";

  zr::test::WinMailApp();
  CZRGeneralView general;
  general.show();
  general.OnUpdate();
  auto text = [&](int id) { return ZRU8(ZRFindControl<QLineEdit>(&general, id)->text()); };
  // The view's timer, run until the text reads as expected.
  auto reads = [&](int id, const std::string& expected) {
    return zr::test::Eventually([&] {
      general.OnTimer();
      return text(id) == expected;
    }, kBoundMs);
  };
  // The probe's session is over before two more begin, so the highest is 2.
  ASSERT_TRUE(reads(1013, "000/001")) << text(1013);

  // Two sessions held open by smtplib until the test lets them go.
  std::string folder = zr::test::MakeTempDir("live");
  std::string ready = folder + "/ready", release = folder + "/release";
  pid_t holder = zr::test::Spawn(
      {"/usr/bin/python3", "-c",
       "import os, smtplib, sys, time\n" + smtp + "t = smtplib.SMTP('127.0.0.1', " +
           std::to_string(services.smtpPort) + ", timeout=10)\nt.ehlo()\nopen(sys.argv[1], 'w').close()\n" +
           "end = time.monotonic() + 60\n"
           "while not os.path.exists(sys.argv[2]) and time.monotonic() < end:\n time.sleep(0.05)\n"
           "s.quit()\nt.quit()\n",
       ready, release});
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(zr::test::Eventually([&] { return access(ready.c_str(), F_OK) == 0; }, kBoundMs));
  EXPECT_TRUE(reads(1013, "002/002")) << text(1013);
  std::unique_ptr<CZRListView> addresses = StatisticsView(32820);
  EXPECT_TRUE(zr::test::Eventually([&] {
    addresses->OnRefreshTimer();
    return Listed(*addresses, "SMTP Sessions (SHARE_SMTP_TABLE)", "127.0.0.1");
  }, kBoundMs)) << "the SMTP peer is listed while its session lasts";
  zr::test::WriteFile(release, "");
  EXPECT_EQ(zr::test::WaitChild(holder, kBoundMs), 0);
  EXPECT_TRUE(reads(1013, "000/002")) << text(1013);
  EXPECT_TRUE(zr::test::Eventually([&] {
    addresses->OnRefreshTimer();
    return !Listed(*addresses, "SMTP Sessions (SHARE_SMTP_TABLE)", "127.0.0.1");
  }, kBoundMs)) << "and gone after it";

  // A mail sent, then read in one IMAP session (which waits for it).
  std::unique_ptr<CZRListView> counters = StatisticsView(32823);
  auto total = [&](int counter) { return counters->List()->GetItemText(counter, 2).toInt(); };
  int smtpTotal = total(ZR_SHARE_SMTP), imapTotal = total(ZR_SHARE_IMAP);
  EXPECT_GE(smtpTotal, 3) << "the probe's session and the two held ones";
  EXPECT_EQ(imapTotal, 0);
  EXPECT_EQ(text(1027), "000/000");
  EXPECT_TRUE(zr::test::PythonSucceeds(
      smtp + "s.sendmail('from@live.test', ['dest@live.test'], 'Subject: live\\r\\n\\r\\nlive counters\\r\\n')\n"
             "s.quit()\n",
      30));
  EXPECT_TRUE(zr::test::PythonSucceeds(
      "import imaplib, time\ni = imaplib.IMAP4('127.0.0.1', " + std::to_string(imapPort) +
          ", timeout=10)\ni.login('dest', '" + kPassword + "')\nend = time.monotonic() + 30\n"
          "while True:\n i.select('INBOX')\n found = i.search(None, 'ALL')[1][0].split()\n"
          " if found or time.monotonic() > end:\n  break\n time.sleep(0.1)\n"
          "body = i.fetch(found[0], '(BODY[TEXT])')[1][0][1]\ni.logout()\n"
          "raise SystemExit(0 if b'live counters' in body else 1)\n",
      30));
  EXPECT_TRUE(reads(1027, "000/001")) << text(1027);
  EXPECT_TRUE(zr::test::Eventually([&] {
    counters->OnRefreshTimer();
    return total(ZR_SHARE_SMTP) > smtpTotal && total(ZR_SHARE_IMAP) > imapTotal;
  }, kBoundMs)) << "totals " << total(ZR_SHARE_SMTP) << " " << total(ZR_SHARE_IMAP);
}

}  // namespace
