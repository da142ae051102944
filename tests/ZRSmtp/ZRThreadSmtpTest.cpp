// The received message's spool pair and its hand-over: the trace lines and
// CR LF on disk, reverse names that are no host names left out, the
// hand-over order (N.in in Received before the extra command, N.rcpt
// last), failed moves that leave nothing behind, unfinished messages
// removed, fresh numbers, the session log, the W3C record and the traffic
// counters.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "ZRGenericHandlerContext.h"
#include "ZRFileSys.h"
#include "ZRLibRtl.h"
#include "ZRPlainTables.h"
#include "ZRSmtpTestSupport.h"
#include "ZRSpoolPair.h"
#include "ZRTableRegistry.h"
#include "ZRThreadSmtp.h"

using namespace zrsmtp_test;

namespace {

std::string g_ReverseName;

bool FakeReverse(const char*, char* name, size_t capacity) {
  if (g_ReverseName.empty()) return false;
  snprintf(name, capacity, "%s", g_ReverseName.c_str());
  return true;
}

// Fails every move whose source ends in the suffix.
std::string g_FailSuffix;
bool FailingMover(const std::string& from, const std::string& to) {
  if (from.size() >= g_FailSuffix.size() && from.compare(from.size() - g_FailSuffix.size(), std::string::npos, g_FailSuffix) == 0) {
    errno = EROFS;
    return false;
  }
  return zr::sys::RenameNoReplace(from, to);
}

class ZRThreadSmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    zr::sys::SetNow(kNow);
    g_ReverseName = "client.example.test";
    ZRThreadSmtp::SetReverseLookup(&FakeReverse);
  }
  void TearDown() override {
    ZRThreadSmtp::SetReverseLookup(nullptr);
    ZRSpoolPair::SetMover(nullptr);
    zr::sys::ClearNow();
  }
  void Settings(std::map<std::string, std::string> keys = {}) {
    keys.emplace("Local Host Name", "mx.local.test");
    keys.emplace("Local Domain", "local.test");
    keys.emplace("Time Zone", "UTC");
    ReadSettings(keys);
  }
  std::unique_ptr<ZRThreadSmtp> Session(const char* client = "192.0.2.5") {
    auto session = std::make_unique<ZRThreadSmtp>(-1, "ZRSmtpServer", nullptr, false);
    session->SetAcceptSocketFrom(zr::test::SocketAddress(client));
    return session;
  }
  // An envelope and a text, marked complete.
  static void Fill(ZRThreadSmtp& s, const char* body = "body line") {
    s.m_Sender = "sender@remote.test";
    ASSERT_TRUE(s.WriteReceivedFrom());
    ASSERT_TRUE(s.WriteToRcptFile("<sender@remote.test"));
    ASSERT_TRUE(s.WriteToRcptFile(">bob@local.test"));
    ASSERT_TRUE(s.WriteToMsgFile("Subject: hello"));
    ASSERT_TRUE(s.WriteToMsgFile(""));
    ASSERT_TRUE(s.WriteToMsgFile(body));
    s.m_iMessageSize = 27;
    s.m_bMessageComplete = true;
  }
  static std::string Incoming() { return ZRGlobalSmtp::GetInstance()->m_IncomingDirectory; }
  static std::string Received() { return ZRGlobalSmtp::GetInstance()->m_ReceivedDirectory; }
  static std::string SessionLogs() { return ZRGlobalSmtp::GetInstance()->m_LogDirectory; }

  static constexpr int64_t kNow = 1700000000;  // Tue, 14 Nov 2023 22:13:20 UTC
};

TEST_F(ZRThreadSmtpTest, TraceLinesAndTextReachReceivedWithCrLf) {
  Settings();
  auto s = Session();
  s->SetHelo("client.helo.test", true);
  ASSERT_TRUE(s->OpenMessage());
  std::string n = s->GetMessageNumber();
  ASSERT_EQ(n.size(), 23u);
  Fill(*s);
  ASSERT_TRUE(s->HandOverMessage());

  char date[128] = {};
  ZREmailDate(date, sizeof date, "UTC");
  EXPECT_EQ(zr::test::ReadFile(Received() + "/" + n + ".in"),
            "Return-Path: <sender@remote.test>\r\n"
            "Received: from client.helo.test (client.example.test [192.0.2.5])\r\n"
            "\tby mx.local.test with ESMTP id " + n + "\r\n"
            "\t; " + std::string(date) + "\r\n"
            "Subject: hello\r\n\r\nbody line\r\n");
  EXPECT_EQ(zr::test::ReadFile(Received() + "/" + n + ".rcpt"), "<sender@remote.test\r\n>bob@local.test\r\n");
  EXPECT_TRUE(Names(Incoming()).empty());
  // Closing finds nothing left to hand over; the session log stays.
  EXPECT_TRUE(s->CloseMessage());
  EXPECT_EQ(Names(Received()), (std::vector<std::string>{n + ".in", n + ".rcpt"}));
  EXPECT_TRUE(Exists(SessionLogs() + "/" + n + ".log"));
}

TEST_F(ZRThreadSmtpTest, ReverseNamesThatAreNoHostNamesAreLeftOut) {
  Settings();
  const struct {
    const char* ptr;
    const char* expected;
  } cases[] = {
      {"mail-1.Example.TEST", "mail-1.Example.TEST"},
      {"[1.2.3.4]", "unknown"},  // would pass for the source address the mover checks
      {"evil.test\r\nX-Injected: yes", "unknown"},
      {"a b.test", "unknown"},
      {"under_score.test", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    g_ReverseName = c.ptr;
    auto s = Session("192.0.2.77");
    ASSERT_TRUE(s->OpenMessage());
    std::string n = s->GetMessageNumber();
    Fill(*s);
    ASSERT_TRUE(s->HandOverMessage());
    std::string text = zr::test::ReadFile(Received() + "/" + n + ".in");
    size_t line = text.find("\r\n") + 2;
    EXPECT_EQ(text.substr(line, text.find("\r\n", line) - line),
              std::string("Received: from [192.0.2.77] (") + c.expected + " [192.0.2.77])")
        << c.ptr;
  }
}

TEST_F(ZRThreadSmtpTest, HeloNamesAreMadeSafeForTheTraceLine) {
  EXPECT_EQ(ZRThreadSmtp::HeloName("mail.example.test"), "mail.example.test");
  EXPECT_EQ(ZRThreadSmtp::HeloName("[192.0.2.1] extra words"), "[192.0.2.1]");
  EXPECT_EQ(ZRThreadSmtp::HeloName("a(b)c\\d\x01\xff"), "a?b?c?d??");
  EXPECT_EQ(ZRThreadSmtp::HeloName(""), "");
  EXPECT_EQ(ZRThreadSmtp::HeloName(std::string(300, 'h').c_str()).size(), 255u);
}

TEST_F(ZRThreadSmtpTest, NothingOfAnUnfinishedMessageStays) {
  Settings();
  auto quiet = Session();
  ASSERT_TRUE(quiet->OpenMessage());
  std::string n = quiet->GetMessageNumber();
  quiet->CloseMessage();
  // A connection that never sent MAIL FROM leaves only its session log.
  EXPECT_FALSE(Exists(Incoming() + "/" + n + ".in"));
  EXPECT_FALSE(Exists(Incoming() + "/" + n + ".rcpt"));
  EXPECT_TRUE(Exists(SessionLogs() + "/" + n + ".log"));

  auto partial = Session();
  ASSERT_TRUE(partial->OpenMessage());
  std::string m = partial->GetMessageNumber();
  EXPECT_NE(m, n);
  partial->WriteToRcptFile("<sender@remote.test");
  partial->WriteToMsgFile("Subject: cut off");
  partial.reset();  // the session ends without the end of data
  EXPECT_TRUE(Names(Incoming()).empty());
  EXPECT_TRUE(Names(Received()).empty());
  EXPECT_TRUE(Exists(SessionLogs() + "/" + m + ".log"));
}

TEST_F(ZRThreadSmtpTest, RefusedMessageIsNotHandedOver) {
  Settings();
  auto s = Session();
  ASSERT_TRUE(s->OpenMessage());
  Fill(*s);
  s->m_bMessageRefused = true;  // the size limit answered the end of data
  EXPECT_FALSE(s->HandOverMessage());
  s->CloseMessage();
  EXPECT_TRUE(Names(Incoming()).empty());
  EXPECT_TRUE(Names(Received()).empty());
}

TEST_F(ZRThreadSmtpTest, ExtraCommandSeesTheMessageInReceivedBeforeItsRecipients) {
  std::string tools = zr::test::MakeTempDir("tools");
  std::string record = tools + "/record.txt";
  std::string script = tools + "/extra.sh";
  zr::test::WriteFile(script, "#!/bin/sh\nls > '" + record + "'\necho \"args $*\" >> '" + record + "'\n");
  chmod(script.c_str(), 0755);
  Settings({{"Extra Command", script}});
  auto s = Session();
  ASSERT_TRUE(s->OpenMessage());
  std::string n = s->GetMessageNumber();
  Fill(*s);
  ASSERT_TRUE(s->HandOverMessage());
  // Run in Received with the file's name: N.in is there, N.rcpt not yet.
  EXPECT_EQ(zr::test::ReadFile(record), n + ".in\nargs " + n + ".in SMTP\n");
  EXPECT_TRUE(Exists(Received() + "/" + n + ".rcpt"));
}

TEST_F(ZRThreadSmtpTest, FailedMovesLeaveNothingBehind) {
  Settings();
  for (const char* failing : {".in", ".rcpt"}) {
    g_FailSuffix = failing;
    ZRSpoolPair::SetMover(&FailingMover);
    auto s = Session();
    ASSERT_TRUE(s->OpenMessage());
    Fill(*s);
    EXPECT_FALSE(s->HandOverMessage()) << failing;
    EXPECT_FALSE(s->HandOverMessage()) << failing;  // answers as the first call did
    s->CloseMessage();
    // The client hears 451 and sends the message again: nothing of this
    // one is left in either folder.
    EXPECT_TRUE(Names(Incoming()).empty()) << failing;
    EXPECT_TRUE(Names(Received()).empty()) << failing;
  }
  ZRSpoolPair::SetMover(nullptr);
  std::string log = DailyLog();
  EXPECT_NE(log.find("\t- TSM: Unable to move file "), std::string::npos);
  EXPECT_NE(log.find("\t- TSM:             to file "), std::string::npos);
  EXPECT_NE(log.find("\t- " + std::string(16, ' ') + "to file "), std::string::npos);
  EXPECT_NE(log.find("the move of the message failed (Read-only file system)"), std::string::npos);
}

TEST_F(ZRThreadSmtpTest, NumbersTakenByALeftoverLogAreDrawnAgain) {
  Settings();
  auto first = Session();
  ASSERT_TRUE(first->OpenMessage());
  std::string n = first->GetMessageNumber();
  first->CloseMessage();
  // The next number's log is there already (a counter file restored from a
  // backup): the pair takes the number after it.
  uint32_t value = ZRGetUniqueNumberI(ZRGlobalSmtp::GetInstance()->m_CountFilename.c_str(), false);
  char taken[64];
  snprintf(taken, sizeof taken, "%.14s%09u", n.c_str(), value + 1);
  zr::test::WriteFile(SessionLogs() + "/" + taken + ".log", "old log");
  auto second = Session();
  ASSERT_TRUE(second->OpenMessage());
  EXPECT_NE(second->GetMessageNumber(), taken);
  EXPECT_EQ(zr::test::ReadFile(SessionLogs() + "/" + taken + ".log"), "old log");
}

TEST_F(ZRThreadSmtpTest, NoSessionLogWithoutMailDebug) {
  Settings({{"Mail Debug Enable", "0"}});
  auto s = Session();
  ASSERT_TRUE(s->OpenMessage());
  Fill(*s);
  ASSERT_TRUE(s->HandOverMessage());
  s->CloseMessage();
  EXPECT_TRUE(Names(SessionLogs()).empty());
}

TEST_F(ZRThreadSmtpTest, HandOverWritesTheRecordAndCountsTraffic) {
  Settings();
  WriteTable("LocalUsers.txt", "bob@local.test|bob|\r\nalice@local.test|alice|\r\n");
  WriteTable("LocalMailbox.txt", "bob|5|0|0|5|0|0|0|0|\r\n");
  LoadTables();
  auto s = Session();
  s->SetInternal(true);
  ASSERT_TRUE(s->OpenMessage());
  std::string n = s->GetMessageNumber();
  Fill(*s);
  s->m_Sender = "bob@local.test";
  s->m_LocalRecipients = "alice@local.test;;bob@local.test";
  ASSERT_TRUE(s->HandOverMessage());
  // The traffic is counted when the session ends.
  s->UpdateTrafficCounters();

  std::string journal = Journal("SMTP");
  EXPECT_NE(journal.find("MAILFROM - 250 \"" + n + ".in\" \"27\""), std::string::npos) << journal;

  ZRGenericHandlerContext context;
  ZRLocalUserMailbox& boxes = ZRTableRegistry::Get<ZRLocalUserMailbox>();
  int32_t bob = boxes.FindI(&context, 0, "bob");
  int32_t alice = boxes.FindI(&context, 0, "alice");
  ASSERT_GE(bob, 0);
  ASSERT_GE(alice, 0);
  EXPECT_EQ(boxes.GetLong(&context, bob, 1), 5 + 27);   // S.Current
  EXPECT_EQ(boxes.GetLong(&context, bob, 4), 5 + 27);   // S.Total
  EXPECT_EQ(boxes.GetTime(&context, bob, 3), kNow);     // S.Time set once
  EXPECT_EQ(boxes.GetLong(&context, bob, 5), 27);       // R.Current
  EXPECT_EQ(boxes.GetLong(&context, alice, 5), 27);
  EXPECT_EQ(boxes.GetLong(&context, alice, 8), 27);     // R.Total
  EXPECT_EQ(boxes.GetLong(&context, alice, 1), 0);      // an external sender sends nothing for alice
}

}  // namespace
