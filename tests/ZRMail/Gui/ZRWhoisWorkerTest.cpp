// The whois worker against fake whois servers (whois_fake.py, Python's
// socketserver on 127.0.0.2 and 127.0.0.3) through the class library's
// lookup, and with a recording lookup where the arguments are the point.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRGlobalSmtp.h"
#include "ZRPlainTables.h"
#include "ZRReplyWhoIs.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"
#include "ZRWhoisWorker.h"

namespace {

using zr::test::ReadFile;
using zr::test::WriteFile;

void NoPause(int32_t) {}

struct Collected {
  QStringList resolved;
  QStringList lines;
};

// Runs one search to its end; during() acts while it runs.
Collected Search(ZRWhoisWorker& worker, const ZRWhoisQuery& query, const std::function<void()>& during = {}) {
  Collected got;
  QObject::connect(&worker, &ZRWhoisWorker::addressResolved, [&](const QString& a) { got.resolved << a; });
  QObject::connect(&worker, &ZRWhoisWorker::answerLine, [&](const QString& l) { got.lines << l; });
  QSignalSpy finished(&worker, &ZRWhoisWorker::finished);
  EXPECT_TRUE(worker.Start(query, true));
  EXPECT_FALSE(worker.Start(query, true));  // one search at a time
  if (during) during();
  if (finished.isEmpty()) {
    EXPECT_TRUE(finished.wait(20000));
  }
  QCoreApplication::processEvents();
  worker.disconnect();
  return got;
}

class WhoisServers : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder = zr::test::MakeTempDir("whois");
    m_Server = zr::test::Spawn(
        {"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/tests/ZRLibrary/Rules/whois_fake.py", m_Folder});
    for (int i = 0; i < 400 && ReadFile(m_Folder + "/port").empty(); ++i) usleep(25000);
    ASSERT_FALSE(ReadFile(m_Folder + "/port").empty());
    m_iPort = std::stoi(ReadFile(m_Folder + "/port"));
    ZRReplyWhoIs::SetPort(m_iPort);
    ZRReplyWhoIs::SetPause(NoPause);
    ZRWhoisWorker::SetStartDelay(0);
    ZRWhoisWorker::SetLookup(nullptr);
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    smtp->m_WhoIsDirectory = m_Folder + "/WhoIs";
    smtp->m_SmtpTimeOutWhoIsRecv = 15;
    smtp->m_SmtpTimeOutWhoIsSend = 15;
    ZRInternicServers& servers = ZRTableRegistry::Get<ZRInternicServers>();
    servers.InitRows(&m_Context, 0);
    servers.Add(&m_Context, {"127.0.0.2", "", "", "ZZ", "1"}, true);
    servers.Add(&m_Context, {"127.0.0.3", "", "", "YY", "2"}, true);
  }
  void TearDown() override {
    kill(m_Server, SIGTERM);
    zr::test::WaitChild(m_Server, 10000);
    ZRReplyWhoIs::SetPort(0);
    ZRReplyWhoIs::SetPause(nullptr);
    ZRWhoisWorker::SetStartDelay(1000);
  }
  std::string Queries() { return ReadFile(m_Folder + "/queries.log"); }

  std::string m_Folder;
  pid_t m_Server = -1;
  int m_iPort = 0;
  ZRGenericHandlerContext m_Context;
};

TEST_F(WhoisServers, AHostNameIsResolvedAndTheServersLinesShown) {
  WriteFile(m_Folder + "/127.0.0.2.txt", "% a comment\r\nNetRange: 127.0.0.0 - 127.255.255.255\r\nOrgName: Loop\n");
  ZRWhoisWorker worker;
  Collected got = Search(worker, {"localhost", "127.0.0.2", "-B", "", std::to_string(m_iPort)});
  EXPECT_EQ(got.resolved, QStringList{QStringLiteral("127.0.0.1")});
  EXPECT_EQ(got.lines, (QStringList{"% a comment", "NetRange: 127.0.0.0 - 127.255.255.255", "OrgName: Loop"}));
  EXPECT_EQ(Queries(), "127.0.0.2 -B 127.0.0.1\n");
}

// Abort while the first configured server is asked: its query runs to its
// end, the second server is never asked, nothing is shown.
TEST_F(WhoisServers, AbortAsksNoFurtherServerAndShowsNothing) {
  WriteFile(m_Folder + "/127.0.0.2.txt", "no range here\n");
  WriteFile(m_Folder + "/127.0.0.3.txt", "inetnum: 192.0.2.0 - 192.0.2.255\n");
  WriteFile(m_Folder + "/hold", "");
  ZRWhoisWorker worker;
  Collected got = Search(worker, {"192.0.2.9", "", "", "", ""}, [&] {
    for (int i = 0; i < 400 && Queries().empty(); ++i) usleep(25000);
    worker.Abort();
    WriteFile(m_Folder + "/release", "");
  });
  EXPECT_EQ(Queries(), "127.0.0.2 192.0.2.9\n");
  EXPECT_TRUE(got.lines.isEmpty());

  // Without an abort the same search goes on to the second server.
  unlink((m_Folder + "/hold").c_str());
  unlink((m_Folder + "/queries.log").c_str());
  got = Search(worker, {"192.0.2.9", "", "", "", ""});
  EXPECT_EQ(Queries(), "127.0.0.2 192.0.2.9\n127.0.0.3 192.0.2.9\n");
  EXPECT_EQ(got.lines, QStringList{QStringLiteral("inetnum: 192.0.2.0 - 192.0.2.255")});
}

// The port a query goes to, seen through a recording lookup (nothing binds 43).
TEST(ZRWhoisWorker, APortThatIsNoNumberAboveZeroIs43) {
  struct Recording : IZRWhoisLookup {
    bool Resolve(const std::string&, std::string&) override { return false; }
    std::string WhoIs(const std::string&, const std::string&, const std::string&, const std::string&, int port,
                      const std::atomic<bool>* abort) override {
      // Held until the test has seen that a second search is refused.
      while (!go.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ports.push_back(port);
      EXPECT_NE(abort, nullptr);
      return "";
    }
    std::string SearchIP(const std::string&, const std::atomic<bool>*) override { return ""; }
    std::vector<int> ports;
    std::atomic<bool> go{false};
  };
  auto lookup = std::make_shared<Recording>();
  ZRWhoisWorker::SetLookup(lookup);
  ZRWhoisWorker::SetStartDelay(0);
  ZRWhoisWorker worker;
  for (const char* port : {"0", "abc", "", "-1", "70000", "4343"})
    Search(worker, {"192.0.2.1", "whois.example", "", "", port}, [&] { lookup->go = true; });
  EXPECT_EQ(lookup->ports, (std::vector<int>{43, 43, 43, 43, 43, 4343}));
  ZRWhoisWorker::SetLookup(nullptr);
  ZRWhoisWorker::SetStartDelay(1000);
}

}  // namespace
