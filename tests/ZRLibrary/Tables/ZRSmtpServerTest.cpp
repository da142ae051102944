// The mail-exchanger cache against a dnsmasq on a loopback port ("Dns
// Server 1" 127.0.0.1, the DNS port set for the test).
#include <gtest/gtest.h>

#include "../../ZRLibRtl/helpers/zrnet_dnsmasq.h"
#include "ZRGlobalSmtp.h"
#include "ZRSmtpServer.h"
#include "ZRSys.h"
#include "ZRTableTestSupport.h"

namespace {

constexpr int64_t kNow = 1700000000;
constexpr int64_t kValidity = 259200;

// A dnsmasq of the test zone; the DNS port follows it.
class Dnsmasq {
 public:
  bool Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      int port = zrnet::FreePort();
      pid_t pid = zrnet::StartDnsmasq(port);
      if (pid > 0 && zrnet::WaitDnsReady(pid, port)) {
        m_Pid = pid;
        zr::sys::SetDnsPort(uint16_t(port));
        return true;
      }
      zrnet::StopDnsmasq(pid);
    }
    return false;
  }
  void Stop() {
    zrnet::StopDnsmasq(m_Pid);
    m_Pid = -1;
  }
  ~Dnsmasq() {
    Stop();
    zr::sys::SetDnsPort(53);
  }

 private:
  pid_t m_Pid = -1;
};

}  // namespace

TEST(ZRSmtpServer, CachesTheExchangersOfADomain) {
  if (access(zrnet::kDnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  Dnsmasq dns;
  if (!dns.Start()) GTEST_SKIP() << "dnsmasq could not be started";
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  smtp.m_DnsServer1 = "127.0.0.1";
  smtp.m_DnsServer2 = "";
  smtp.m_SmtpServerValidity = kValidity;
  smtp.m_CacheSmtpServers = 1;
  zr::sys::SetNow(kNow);

  ZRSmtpServer table;
  ZRGenericHandlerContext context;
  ZRGenericItem row(&table, 4);
  const char* ordered = "mx0.example.test;mx1.example.test;mx2.example.test";
  ASSERT_TRUE(table.SearchOrAdd(&context, "example.test", nullptr, &row));
  EXPECT_EQ(row.Get(0), "example.test");
  EXPECT_EQ(row.Get(1), ordered);
  EXPECT_EQ(row.GetInt(2), 0);
  EXPECT_EQ(row.GetTime(3), kNow + kValidity);
  EXPECT_EQ(table.GetCount(), 1);

  // Within its validity the row answers without DNS, counting its uses.
  dns.Stop();
  zr::sys::AdvanceNow(kValidity - 1);
  ASSERT_TRUE(table.SearchOrAdd(&context, "EXAMPLE.test", nullptr, &row));
  EXPECT_EQ(row.GetInt(2), 1);
  ASSERT_TRUE(table.SearchOrAdd(&context, "example.test", nullptr, &row));
  EXPECT_EQ(row.GetInt(2), 2);
  EXPECT_EQ(row.Get(1), ordered);

  // Past it, DNS is asked again: the row is refreshed.
  ASSERT_TRUE(dns.Start());
  zr::sys::AdvanceNow(1);
  ASSERT_TRUE(table.SearchOrAdd(&context, "example.test", nullptr, &row));
  EXPECT_EQ(row.GetInt(2), 0);
  EXPECT_EQ(row.GetTime(3), kNow + 2 * kValidity);
  EXPECT_EQ(row.Get(1), ordered);
  EXPECT_EQ(table.GetCount(), 1);

  // A domain without exchangers nor address: false, and no row.
  EXPECT_FALSE(table.SearchOrAdd(&context, "nothing.test", nullptr, &row));
  EXPECT_EQ(table.GetCount(), 1);
  // A failed lookup leaves an expired row as it was.
  dns.Stop();
  zr::sys::AdvanceNow(kValidity);
  EXPECT_FALSE(table.SearchOrAdd(&context, "example.test", nullptr, &row));
  EXPECT_EQ(table.Get(&context, 0, 1), ordered);
  EXPECT_EQ(table.GetTime(&context, 0, 3), kNow + 2 * kValidity);
  zr::sys::ClearNow();
  smtp.m_DnsServer1.clear();
}
