// DNS queries and mail exchangers against a dnsmasq on a loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <set>
#include <sstream>
#include <string>

#include "ZRDns.h"
#include "ZRRtlNet.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "helpers/zrnet_dnsmasq.h"

namespace {

std::set<std::string> Split(const std::string& list) {
  std::set<std::string> items;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ';')) items.insert(item);
  return items;
}

class DnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(zrnet::kDnsmasq, X_OK) != 0) return;
    for (int attempt = 0; attempt < 5 && s_pid <= 0; ++attempt) {
      int port = zrnet::FreePort();
      pid_t pid = zrnet::StartDnsmasq(port);
      if (pid > 0 && zrnet::WaitDnsReady(pid, port)) {
        s_pid = pid;
        s_port = port;
        break;
      }
      zrnet::StopDnsmasq(pid);
    }
    // Servers named by the caller and the system's servers both lead to it.
    zr::sys::SetDnsPort(uint16_t(s_port));
    zr::sys::SetSystemDnsServers({{htonl(INADDR_LOOPBACK), uint16_t(s_port)}});
  }
  static void TearDownTestSuite() {
    zrnet::StopDnsmasq(s_pid);
    s_pid = -1;
    zr::sys::SetDnsPort(53);
    zr::sys::SetSystemDnsServers({});
  }
  void SetUp() override {
    if (s_pid <= 0) GTEST_SKIP() << "dnsmasq could not be started";
  }

  static pid_t s_pid;
  static int s_port;
};

pid_t DnsTest::s_pid = -1;
int DnsTest::s_port = 53;

}  // namespace

TEST_F(DnsTest, InfoAnswersEachType) {
  const struct {
    const char* name;
    int type;
    const char* value;
  } cases[] = {
      {"www.example.test", 1, "192.0.2.80"},
      {"alias.example.test", 1, "192.0.2.80"},  // the CNAME in the answer is skipped
      {"alias.example.test", 5, "www.example.test"},
      {"example.test", 2, "ns1.example.test"},
      {"box.example.test", 7, "mail.example.test"},
      {"81.2.0.192.in-addr.arpa", 12, "gone.example.test"},
      {"www.example.test", 16, ""},  // a type without text
      {"missing.example.test", 1, ""},
      {"", 1, ""},
  };
  char target[256];
  for (const auto& c : cases) {
    EXPECT_STREQ(ZRGetDnsInfo(c.name, c.type, "127.0.0.1", target, sizeof(target)), c.value)
        << c.name << " " << c.type;
    EXPECT_STREQ(ZRGetDnsInfo(c.name, c.type, nullptr, target, sizeof(target)), c.value)
        << c.name << " " << c.type << " (system servers)";
  }
  EXPECT_STREQ(ZRGetDnsInfo("www.example.test", 1, "127.0.0.1", target, 8), "192.0.2");
}

TEST_F(DnsTest, TypeZeroAsksForExchangers) {
  const std::set<std::string> all{"mx0.example.test", "mx1.example.test", "mx2.example.test"};
  char target[256];
  ZRGetDnsInfo("example.test", 0, "localhost", target, sizeof(target));
  EXPECT_EQ(all.count(target), 1u) << target;
  EXPECT_EQ(Split(ZRGetDnsInfoList("example.test", 0, "127.0.0.1", target, sizeof(target))), all);
  EXPECT_EQ(Split(ZRGetDnsInfoList("example.test", 15, nullptr, target, sizeof(target))), all);
  // A list that does not fit is cut at the capacity.
  ZRGetDnsInfoList("example.test", 15, nullptr, target, 20);
  EXPECT_EQ(strlen(target), 19u);
}

TEST_F(DnsTest, SmtpServerOrdersExchangersByPreference) {
  char target[256];
  const char* ordered = "mx0.example.test;mx1.example.test;mx2.example.test";
  EXPECT_STREQ(ZRGetSmtpServer("example.test", "", target, sizeof(target), "127.0.0.1", nullptr), ordered);
  EXPECT_STREQ(ZRGetSmtpServer("example.test", nullptr, target, sizeof(target), "", "localhost"), ordered);
  EXPECT_STREQ(ZRGetSmtpServer("example.test", "mx0.example.test", target, sizeof(target), nullptr, nullptr),
               ordered);  // only a whole list equal to the excluded name is dropped
  EXPECT_STREQ(ZRGetSmtpServer("example.test", nullptr, target, 20, nullptr, nullptr),
               "mx0.example.test;mx");
}

TEST_F(DnsTest, SmtpServerFallsBackToTheDomainsAddress) {
  char target[64];
  EXPECT_STREQ(ZRGetSmtpServer("localhost", nullptr, target, sizeof(target), "127.0.0.1", nullptr),
               "localhost");
  // The only exchanger is the excluded name (ourselves): the address instead.
  EXPECT_STREQ(ZRGetSmtpServer("localhost", "LOCALHOST", target, sizeof(target), "127.0.0.1", nullptr),
               "127.0.0.1");
  EXPECT_STREQ(ZRGetSmtpServer("", nullptr, target, sizeof(target), nullptr, nullptr), "");
}

TEST(ZRDnsParse, HostileAnswersAreRefused) {
  // Header: id, flags (response), 1 question, 1 answer.
  const unsigned char header[] = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
  const unsigned char question[] = {1, 'a', 0, 0, 15, 0, 1};
  auto build = [&](const std::vector<unsigned char>& answer) {
    std::vector<unsigned char> m;
    m.reserve(sizeof(header) + sizeof(question) + answer.size());
    m.insert(m.end(), std::begin(header), std::end(header));
    m.insert(m.end(), std::begin(question), std::end(question));
    m.insert(m.end(), answer.begin(), answer.end());
    return m;
  };
  std::vector<zr::sys::DnsRecord> records;
  // MX 10 "b.a" using a compression pointer to the question name.
  auto good = build({0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0, 6, 0, 10, 1, 'b', 0xC0, 12});
  ASSERT_TRUE(zr::sys::ParseDnsAnswer(good.data(), good.size(), &records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].preference, 10);
  EXPECT_EQ(records[0].text, "b.a");

  const std::vector<std::vector<unsigned char>> bad = {
      // a pointer to itself
      build({0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0, 4, 0, 10, 0xC0, 33}),
      // MX data too short for a name
      build({0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0, 2, 0, 10}),
      // data length beyond the message
      build({0xC0, 12, 0, 15, 0, 1, 0, 0, 0, 60, 0x40, 0, 0, 10}),
      // cut in the middle of the record header
      build({0xC0, 12, 0, 15, 0}),
  };
  for (size_t i = 0; i < bad.size(); ++i)
    EXPECT_FALSE(zr::sys::ParseDnsAnswer(bad[i].data(), bad[i].size(), &records)) << i;
  EXPECT_FALSE(zr::sys::ParseDnsAnswer(nullptr, 0, &records));
}
