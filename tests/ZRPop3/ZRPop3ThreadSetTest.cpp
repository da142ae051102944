// The listener plan of the mail-access service: which endpoints start, in
// which group, with which TLS flag, from the settings and the two tables.
#include <gtest/gtest.h>

#include "ZRGlobalPop3.h"
#include "ZRPop3ThreadSet.h"

namespace {

// Feeds settings and table rows to the two planning functions of ZRPop3ThreadSet and compares the
// returned plans field by field. Default listeners are planned from switches, ports and one
// service address, table listeners from address rows and tunnel rows handed in as two separate
// lists. The settings live in the single ZRGlobalPop3 instance shared by the whole process. Saved
// therefore copies the enable switches when it is built and writes them back in its destructor,
// which also runs when a failed ASSERT leaves the test early.
struct Saved {
  ZRGlobalPop3& s = *ZRGlobalPop3::GetInstance();
  int32_t pop3 = s.m_Pop3Enable, imap = s.m_ImapEnable, http = s.m_HttpEnable, news = s.m_NewsEnable;
  int32_t altPop3 = s.m_AltPop3Enable, altNews = s.m_AltNewsEnable;
  ~Saved() {
    s.m_Pop3Enable = pop3, s.m_ImapEnable = imap, s.m_HttpEnable = http, s.m_NewsEnable = news;
    s.m_AltPop3Enable = altPop3, s.m_AltNewsEnable = altNews;
  }
};

TEST(ZRPop3ThreadSet, DefaultListenersFollowTheirSwitchesInStartOrder) {
  Saved saved;
  ZRGlobalPop3& s = saved.s;
  // A switch that is off leaves no gap in the result: with Imap off, Http moves up to index 1
  // right behind Pop3.
  s.m_Pop3Enable = 1, s.m_ImapEnable = 0, s.m_HttpEnable = 1, s.m_NewsEnable = 0;
  s.m_AltPop3Enable = 1, s.m_AltNewsEnable = 1;
  s.m_Pop3Port = 110, s.m_HttpPort = 8080, s.m_AltPop3Port = 8110, s.m_AltNewsPort = 8119;
  s.m_Pop3ServiceIp = "0.0.0.0";
  std::vector<ZRPop3ListenerPlan> plans = ZRPop3ThreadSet::PlanDefaultListeners(s);
  ASSERT_EQ(plans.size(), 4u);
  EXPECT_EQ(plans[0].group, ZRPop3Group::Pop3);
  EXPECT_EQ(plans[0].port, 110);
  EXPECT_EQ(plans[1].group, ZRPop3Group::Http);
  EXPECT_EQ(plans[2].group, ZRPop3Group::AltPop3);
  EXPECT_EQ(plans[2].port, 8110);
  EXPECT_EQ(plans[3].group, ZRPop3Group::AltNews);
  // AltNews is a group of its own but speaks the ordinary News protocol, so group and protocol
  // have to be checked separately.
  EXPECT_EQ(plans[3].protocol, ZRAccessProtocol::News);
  for (const ZRPop3ListenerPlan& plan : plans) {
    EXPECT_EQ(plan.address, "0.0.0.0");
    EXPECT_FALSE(plan.implicitTls);
  }
}

TEST(ZRPop3ThreadSet, AddressRowsSelectProtocolAndTlsByWordWithoutCase) {
  struct Case {
    const char* word;
    const char* address;
    bool starts;
    ZRAccessProtocol protocol;
    ZRPop3Group group;
    bool tls;
  };
  const Case cases[] = {
      {"pop3s", "127.0.0.1", true, ZRAccessProtocol::Pop3, ZRPop3Group::Pop3, true},
      {"POP3", "127.0.0.1", true, ZRAccessProtocol::Pop3, ZRPop3Group::Pop3, false},
      {"Imaps", "127.0.0.1", true, ZRAccessProtocol::Imap, ZRPop3Group::Imap, true},
      {"SNEWS", "127.0.0.1", true, ZRAccessProtocol::News, ZRPop3Group::News, true},
      {"newss", "127.0.0.1", true, ZRAccessProtocol::News, ZRPop3Group::News, true},
      {"NEWS", "127.0.0.1", true, ZRAccessProtocol::News, ZRPop3Group::News, false},
      {"https", "127.0.0.1", true, ZRAccessProtocol::Http, ZRPop3Group::Http, true},
      {"SMTP", "127.0.0.1", false, {}, {}, false},
      {"", "127.0.0.1", false, {}, {}, false},
      {"POP3", "", false, {}, {}, false},
  };
  for (const Case& c : cases) {
    // The address is part of the trace because the word POP3 occurs twice, once with an address
    // and once without.
    SCOPED_TRACE(std::string(c.word) + "/" + c.address);
    std::vector<ZRPop3ListenerPlan> plans =
        ZRPop3ThreadSet::PlanTableListeners({{c.word, c.address, 995, "r"}}, {}, *ZRGlobalPop3::GetInstance());
    // An unknown word, an empty word and an empty address each drop the row without a plan, so
    // plans[0] exists only for rows that start.
    ASSERT_EQ(plans.size(), c.starts ? 1u : 0u);
    if (!c.starts) continue;
    EXPECT_EQ(plans[0].protocol, c.protocol);
    EXPECT_EQ(plans[0].group, c.group);
    EXPECT_EQ(plans[0].implicitTls, c.tls);
    // The row's port is taken as given: 995 stays even for the plain POP3 and NEWS rows.
    EXPECT_EQ(plans[0].port, 995);
    EXPECT_EQ(plans[0].restriction, "r");
  }
}

TEST(ZRPop3ThreadSet, TunnelRowsCarryTheirSettingsAndTheConnectTimeOuts) {
  ZRGlobalPop3& s = *ZRGlobalPop3::GetInstance();
  ZRPop3TunnelRow row;
  row.address = "127.0.0.1";
  row.port = 0;
  row.implicitTls = true;
  row.tunnel.targetAddress = "10.0.0.1";
  row.tunnel.targetPort = 993;
  row.tunnel.userName = "u";
  std::vector<ZRPop3ListenerPlan> plans = ZRPop3ThreadSet::PlanTableListeners({}, {row}, s);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].group, ZRPop3Group::Tunnel);
  EXPECT_EQ(plans[0].port, 0);  // a tunnel has no default port
  EXPECT_TRUE(plans[0].implicitTls);
  EXPECT_EQ(plans[0].tunnel.targetPort, 993);
  // The row holds no connect time-outs; the planner adds them from the settings, so the test
  // compares with the current settings and not with fixed numbers.
  EXPECT_EQ(plans[0].tunnel.connectReceiveTimeOut, s.m_TunnelTimeOutConRecv);
  EXPECT_EQ(plans[0].tunnel.connectSendTimeOut, s.m_TunnelTimeOutConSend);
}

}  // namespace
