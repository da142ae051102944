// Reply threads against a fake whois server (whois_fake.py on 127.0.0.2,
// the port the kernel gave it): a complaint about a message from
// 192.0.2.43 held in SPAM/REPLY or queued, the message marked answered;
// an "N" range answered without a complaint; flagged messages left alone.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRDeliveryTestSupport.h"
#include "ZRInternicRanges.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRReplyThreads.h"
#include "ZRReplyWhoIs.h"
#include "ZRTestSupport.h"

using namespace zrdelivery_test;

namespace {

const char kAnswer[] =
    "inetnum:        192.0.2.0 - 192.0.2.255\n"
    "OrgName:        Example Org\n"
    "OrgID:          EXAMPLE-1\n"
    "OrgAbuseEmail:  abuse@example.org\n"
    "Country:        ZZ\n";

void NoPause(int32_t) {}

// Each test gets its own whois process and folder; the process reads its answers there and leaves
// its port and query log in it. The tests put messages in the SPAM INBOX, run one pass and judge
// it by file names, folder contents and the log.
class ZRReplyThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Install({{"Spam Reply Method", "1"}, {"Store Spammer Addresses", "1"}});
    m_Folder = zr::test::MakeTempDir("whois");
    zr::test::WriteFile(m_Folder + "/127.0.0.2.txt", kAnswer);
    m_Server = zr::test::Spawn(
        {"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/tests/ZRLibrary/Rules/whois_fake.py", m_Folder});
    ASSERT_GT(m_Server, 0);
    // The port is known only once the server has written it to its file. The wait is at most 200
    // times 50 ms, so 10 seconds.
    for (int i = 0; i < 200 && zr::test::ReadFile(m_Folder + "/port").empty(); ++i) usleep(50000);
    std::string port = zr::test::ReadFile(m_Folder + "/port");
    ASSERT_FALSE(port.empty()) << "the fake whois server did not start";
    ZRReplyWhoIs::SetPort(std::stoi(port));
    ZRReplyWhoIs::SetPause(NoPause);
    // These fields are set after Install(), which reads the settings, so that reading cannot
    // replace them.
    ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
    smtp.m_WhoisAbuseMailbox = "OrgAbuseEmail:,abuse-mailbox:";
    smtp.m_InternicOrgId = "RIPE ARIN APNIC";
    ZRGenericHandlerContext context;
    ZRTableRegistry::Get<ZRInternicServers>().InitRows(&context, 0);
    ZRTableRegistry::Get<ZRInternicServers>().Add(&context, {"127.0.0.2", "", "", "ZZ", "1"}, true);
    Put(Folder("Template/spamreply.template"), "Subject: Spam from <spamip/>\r\n\r\nSee attached.\r\n");
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed. With m_Server still -1, kill() would
    // signal every process this user may signal.
    if (m_Server > 0) {
      kill(m_Server, SIGTERM);
      zr::test::WaitChild(m_Server, 10000);
    }
    // The port and the pause are static and outlive the fixture, so they are put back for the
    // tests that follow.
    ZRReplyWhoIs::SetPort(0);
    ZRReplyWhoIs::SetPause(nullptr);
  }
  std::string Spam(const std::string& name, const std::string& source = "192.0.2.43") {
    return Put(Folder("Pop3Mail/SPAM/INBOX/") + name, Message(source));
  }
  // ExecutionLoop is called directly on the test's own thread, so the checks can follow as soon as
  // it returns.
  void Pass() {
    ZRReplySpam thread(-1, "ZRSmtpServer", nullptr, false);
    thread.ExecutionLoop();
  }
  // One name per recipients file; a ".rcpt.err" name would count too, as the text is looked for
  // anywhere in the name.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    for (const std::string& n : Names(Folder("Received")))
      if (n.find(".rcpt") != std::string::npos) out.push_back(n);
    return out;
  }
  std::string m_Folder;
  pid_t m_Server = -1;
};

TEST_F(ZRReplyThreadsTest, AComplaintHeldForReviewOrQueued) {
  Spam("20240101120000000000001.in");
  // Taken before the pass, as only a comparison with the later count shows that the rename was
  // announced.
  uint64_t changes = ZRMailStore::ChangeCount(Folder("Pop3Mail/SPAM/INBOX"));
  Pass();
  EXPECT_TRUE(Exists(Folder("Pop3Mail/SPAM/INBOX/20240101120000000000001.in_w")));
  // The sessions that keep the folder's state are told (its change count).
  EXPECT_GT(ZRMailStore::ChangeCount(Folder("Pop3Mail/SPAM/INBOX")), changes);
  std::vector<std::string> held = Names(Folder("Pop3Mail/SPAM/REPLY"));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(held[0].find(".in"), std::string::npos);
  std::string complaint = zr::test::ReadFile(Folder("Pop3Mail/SPAM/REPLY/") + held[0]);
  EXPECT_NE(complaint.find("Spam from 192.0.2.43"), std::string::npos) << complaint;
  EXPECT_TRUE(Queued().empty());

  // Sent at once with "Spam Send Auto Method" 1.
  ZRGlobalSmtp::GetInstance()->m_SpamSendAutoMethod = 1;
  // A bare trailing underscore still means unanswered, and the mark joins it: ".in_" becomes
  // ".in_w", not ".in__w".
  Spam("20240101120000000000002.in_");
  Pass();
  EXPECT_TRUE(Exists(Folder("Pop3Mail/SPAM/INBOX/20240101120000000000002.in_w")));
  std::vector<std::string> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(zr::test::ReadFile(Folder("Received/") + queued[0]).find(">abuse@example.org"), std::string::npos);
  // Each message was answered once: the whois server was asked once (the
  // second search found the cached range).
  EXPECT_EQ(Count(zr::test::ReadFile(m_Folder + "/queries.log"), "192.0.2.43"), 1u);
}

TEST_F(ZRReplyThreadsTest, NoActionRangesAndFlaggedMessages) {
  ZRGenericHandlerContext context;
  // An hour ahead, so the range is still current while the pass runs.
  std::string until = std::to_string(zr::sys::Now() + 3600);
  // The row has an abuse address, so a missing complaint comes from the "N" and not from having
  // nobody to write to.
  ZRTableRegistry::Get<ZRInternicRanges>().Add(
      &context, {"Org", "ID", "127.0.0.2", "192.0.2.0", "192.0.2.255", "abuse@example.org", "", "ZZ", "0", "N",
                 until.c_str()},
      false);
  Spam("20240101120000000000001.in");
  std::string read = Spam("20240101120000000000002.in_s");
  Pass();
  EXPECT_TRUE(Exists(Folder("Pop3Mail/SPAM/INBOX/20240101120000000000001.in_w")));
  EXPECT_TRUE(Exists(read));
  EXPECT_TRUE(Names(Folder("Pop3Mail/SPAM/REPLY")).empty());
  EXPECT_TRUE(Queued().empty());
  EXPECT_NE(zrsmtp_test::DailyLog().find("RSP: IP Address 192.0.2.43 : Spam Reply No Action"), std::string::npos);
}

// What follows ".in", in either case, decides: nothing or a lone underscore is unanswered. "_w" is
// the mark a pass leaves, which keeps the next pass from answering the message again.
TEST(ZRReplyThreadNames, UnansweredTypes) {
  EXPECT_TRUE(ZRReplyThread::Unanswered("20240101120000000000001.in"));
  EXPECT_TRUE(ZRReplyThread::Unanswered("20240101120000000000001.IN_"));
  EXPECT_FALSE(ZRReplyThread::Unanswered("20240101120000000000001.in_s"));
  EXPECT_FALSE(ZRReplyThread::Unanswered("20240101120000000000001.in_w"));
  EXPECT_FALSE(ZRReplyThread::Unanswered("20240101120000000000001.in.read"));
}

}  // namespace
