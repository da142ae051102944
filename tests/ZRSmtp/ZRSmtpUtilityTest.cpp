// SMTP utility functions: the announce rule as a table, the server's full
// name never doubled, host and domain
// locality (the domains table without DNS, and a dnsmasq whose exchanger
// points elsewhere), header insertion that keeps long body lines and
// leaves the file alone when the working copy fails, and the sender
// equivalence.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../ZRLibRtl/helpers/zrnet_dnsmasq.h"
#include "ZRDns.h"
#include "ZRLibRtl.h"
#include "ZRLocalIdentity.h"
#include "ZRNetSys.h"
#include "ZRSmtpTestSupport.h"
#include "ZRSmtpUtility.h"
#include "ZRTextFile.h"

using namespace zrsmtp_test;
using namespace std::string_literals;

namespace {

class ZRSmtpUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Name-server questions of the tests go to a port nobody listens on:
    // they fail at once instead of waiting for an outside server.
    zr::sys::SetSystemDnsServers({{htonl(INADDR_LOOPBACK), uint16_t(zrnet::FreePort())}});
  }
  void Settings(std::map<std::string, std::string> keys = {}) {
    keys.emplace("Local Host Name", "mx.local.test");
    keys.emplace("Local Domain", "local.test");
    ReadSettings(keys);
  }
};

TEST_F(ZRSmtpUtilityTest, AnnounceRules) {
  Settings();
  const struct {
    const char* rule;
    const char* prefix;
    const char* expected;
  } cases[] = {
      {"", "HELO", "HELO mx.local.test"},
      {"", "", "mx.local.test"},
      {"HostName", "EHLO", "EHLO mx.local.test"},
      {"TARGETDOMAIN", "EHLO", "EHLO peer.test"},
      {"targetdomain", "", "peer.test"},
      {"LocalDomain", "HELO", "HELO local.test"},
      {"localhost", "HELO", "HELO mx.local.test"},
      {"smtp.example.org", "HELO", "HELO smtp.example.org"},
      {"smtp.example.org", "", "smtp.example.org"},
      // No public name for the domain: the host-name form.
      {"dyndns", "HELO", "HELO mx.local.test"},
  };
  ZRSmtpUtility utility;
  for (const auto& c : cases) {
    ZRGlobalSmtp::GetInstance()->m_SmtpAnnounce = c.rule;
    char out[256];
    EXPECT_STREQ(utility.Announce(c.prefix, "peer.test", out, sizeof out), c.expected) << c.rule << "/" << c.prefix;
  }
  char small[8];
  ZRGlobalSmtp::GetInstance()->m_SmtpAnnounce = "";
  EXPECT_STREQ(utility.Announce("HELO", "", small, sizeof small), "HELO mx");
}

TEST(ZRSmtpUtility, TheFullNameIsNeverDoubled) {
  const struct {
    const char* host;
    const char* domain;
    const char* expected;
  } cases[] = {
      {"mx", "local.test", "mx.local.test"},
      // The default domain is made of the host name.
      {"vm", "vm.dyndns.invalid", "vm.dyndns.invalid"},
      {"VM", "vm.dyndns.invalid", "vm.dyndns.invalid"},
      {"mx.local.test", "local.test", "mx.local.test"},
      {"mail.other.test", "local.test", "mail.other.test"},
      {"vm", "vmx.test", "vm.vmx.test"},
      {"mx", "", "mx"},
      {"", "local.test", "local.test"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZRLocalIdentity::FullyQualifiedName(c.host, c.domain), c.expected) << c.host << "/" << c.domain;
}

TEST_F(ZRSmtpUtilityTest, HostsOfThisMachine) {
  Settings();
  char own[288] = {};
  ZRGetLocalHostname(own, sizeof own);
  ZRSmtpUtility utility;
  EXPECT_FALSE(utility.CheckIfHostIsLocal(""));
  EXPECT_FALSE(utility.CheckIfHostIsLocal(nullptr));
  EXPECT_TRUE(utility.CheckIfHostIsLocal("MX.Local.Test"));
  EXPECT_TRUE(utility.CheckIfHostIsLocal(own));
  EXPECT_TRUE(utility.CheckIfHostIsLocal("127.0.0.1"));
  EXPECT_TRUE(utility.CheckIfHostIsLocal("localhost"));
  EXPECT_FALSE(utility.CheckIfHostIsLocal("192.0.2.1"));
  EXPECT_FALSE(utility.CheckIfHostIsLocal("nowhere.invalid"));
  // Every address of the machine's interfaces counts.
  for (uint32_t address : zr::sys::InterfaceAddresses()) {
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    EXPECT_TRUE(utility.CheckIfHostIsLocal(text)) << text;
  }
}

TEST_F(ZRSmtpUtilityTest, DomainsOfTheTableNeedNoDns) {
  Settings({{"Dns Server 1", "127.0.0.1"}});
  zr::sys::SetDnsPort(uint16_t(zrnet::FreePort()));  // nobody answers there
  WriteTable("DomainsNames.txt", "Hosted.Example\r\n");
  LoadTables();
  ZRSmtpUtility utility;
  EXPECT_TRUE(utility.CheckIfDomainIsLocal("local.test"));
  EXPECT_TRUE(utility.CheckIfDomainIsLocal("hosted.example"));
  EXPECT_FALSE(utility.CheckIfDomainIsLocal("other.example"));
  EXPECT_FALSE(utility.CheckIfDomainIsLocal(""));
  zr::sys::SetDnsPort(53);
}

// A dnsmasq whose zone gives the server's own host name an exchanger
// elsewhere, and another domain only local exchangers.
class ZRSmtpUtilityDnsTest : public ZRSmtpUtilityTest {
 protected:
  void SetUp() override {
    ZRSmtpUtilityTest::SetUp();
    if (access(zrnet::kDnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
    port_ = zrnet::FreePort();
    std::vector<std::string> args = {zrnet::kDnsmasq, "--no-daemon", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port_), "--pid-file=",
                                     "--host-record=www.example.test,192.0.2.80",
                                     "--mx-host=mx.local.test,relay.far.test,10",
                                     "--mx-host=near.test,localhost,10"};
    pid_ = zr::test::Spawn(args);
    if (pid_ <= 0 || !zrnet::WaitDnsReady(pid_, port_)) GTEST_SKIP() << "dnsmasq did not start";
    zr::sys::SetDnsPort(uint16_t(port_));
  }
  void TearDown() override {
    zr::sys::SetDnsPort(53);
    zrnet::StopDnsmasq(pid_);
  }
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(ZRSmtpUtilityDnsTest, AnExchangerElsewhereMakesTheDomainForeign) {
  ZRSmtpUtility utility;
  Settings({{"Dns Server 1", "127.0.0.1"}, {"Consider MX Not Local", "0"}});
  EXPECT_TRUE(utility.CheckIfDomainIsLocal("mx.local.test"));
  Settings({{"Dns Server 1", "127.0.0.1"}, {"Consider MX Not Local", "1"}});
  EXPECT_FALSE(utility.CheckIfDomainIsLocal("mx.local.test"));
  // Local exchangers alone never make a domain local.
  EXPECT_FALSE(utility.CheckIfDomainIsLocal("near.test"));
}

class ZRSmtpAddExtraHeadersTest : public ZRSmtpUtilityTest {
 protected:
  std::string Message(const std::string& text) {
    std::string folder = zr::test::MakeTempDir("mail");
    std::string path = folder + "/20231114221320000000001.in";
    zr::test::WriteFile(path, text);
    return path;
  }
};

TEST_F(ZRSmtpAddExtraHeadersTest, InsertsAtTheEndOfTheHeaderAndCopiesTheBodyAsItIs) {
  Settings();
  std::string longLine(2000, 'x');
  const struct {
    std::string before;
    const char* text;
    std::string after;
  } cases[] = {
      {"From: a\r\nSubject: s\r\n\r\n" + longLine + "\r\n.\r\nlast\r\n", "X-Ova: 1\r\n",
       "From: a\r\nSubject: s\r\nX-Ova: 1\r\n\r\n" + longLine + "\r\n.\r\nlast\r\n"},
      // Bare line feeds in the text get their CR; a header line longer than
      // any buffer stays whole; a NUL is data.
      {"Subject: " + longLine + "\r\n\r\nbo\0dy\r\n"s, "X-A: 1\nX-B: 2\n",
       "Subject: " + longLine + "\r\nX-A: 1\r\nX-B: 2\r\n\r\nbo\0dy\r\n"s},
      // No empty line: at the end, after a line end of its own.
      {"From: a\r\nSubject: s", "X-Ova: 1\r\n", "From: a\r\nSubject: s\r\nX-Ova: 1\r\n"},
      {"From: a\r\n", "X-Ova: 1\r\n", "From: a\r\nX-Ova: 1\r\n"},
      // A blank line that is only a line feed.
      {"From: a\n\nbody\n", "X-Ova: 1\r\n", "From: a\nX-Ova: 1\r\n\nbody\n"},
  };
  ZRSmtpUtility utility;
  for (const auto& c : cases) {
    std::string path = Message(c.before);
    zr::sys::SetFileWriteTime(path.c_str(), 1600000000);
    ASSERT_TRUE(utility.AddExtraHeaders(path.c_str(), c.text));
    EXPECT_EQ(zr::test::ReadFile(path), c.after);
    zr::sys::FileDates dates;
    ASSERT_TRUE(zr::sys::GetFileDates(path.c_str(), &dates));
    EXPECT_EQ(dates.written.seconds, 1600000000);
    // Nothing left behind: no dot-file beside the message, no copy in Working.
    EXPECT_EQ(Names(path.substr(0, path.rfind('/'))).size(), 1u);
    EXPECT_TRUE(Names(ZRGlobalSmtp::GetInstance()->m_WorkingDirectory).empty());
  }
  EXPECT_FALSE(utility.AddExtraHeaders("", "X: y\r\n"));
}

TEST_F(ZRSmtpAddExtraHeadersTest, AFailedWorkingCopyLeavesTheFileAlone) {
  // The working "folder" is a file: no copy can be made in it.
  std::string blocker = zr::test::MakeTempDir("work") + "/not-a-folder";
  zr::test::WriteFile(blocker, "");
  Settings({{"Working Directory", blocker}});
  std::string path = Message("From: a\r\n\r\nbody\r\n");
  ZRSmtpUtility utility;
  EXPECT_FALSE(utility.AddExtraHeaders(path.c_str(), "X-Ova: 1\r\n"));
  EXPECT_EQ(zr::test::ReadFile(path), "From: a\r\n\r\nbody\r\n");
  std::string log = DailyLog();
  EXPECT_NE(log.find("UTL: Unable to Copy file " + path), std::string::npos);
  EXPECT_NE(log.find(std::string(17, ' ') + "to file " + blocker + "/"), std::string::npos);
}

TEST_F(ZRSmtpUtilityTest, MailFromEquivalence) {
  WriteTable("LocalUsers.txt",
             "bob@local.test|bob|||0|bob@public.example|\r\n"
             "eve@local.test|eve|||0| \t eve@public.example|\r\n"
             "ann@local.test|ann|||0||\r\n");
  const struct {
    const char* enabled;
    const char* address;
    bool found;
    const char* out;
  } cases[] = {
      {"0", "bob@local.test", false, "bob@local.test"},
      {"1", "BOB@local.test", true, "bob@public.example"},
      {"1", "eve@local.test", true, "eve@public.example"},
      {"1", "ann@local.test", true, "ann@local.test"},
      {"1", "zed@local.test", false, "zed@local.test"},
      {"1", "", false, ""},
  };
  for (const auto& c : cases) {
    Settings({{"Use Mail From Equivalence", c.enabled}});
    LoadTables();
    char out[256];
    ZRSmtpUtility utility;
    EXPECT_EQ(utility.GetMailFromEquivalence(c.address, out, sizeof out), c.found) << c.address;
    EXPECT_STREQ(out, c.out) << c.address;
  }
}

}  // namespace
