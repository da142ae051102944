// Outbound mailer without a network: the decisions as tables (phase
// timing, what a failure does, refusal classes, server lists, wire lines,
// header tags), the master's schedule through the clock seam, and the
// phase walk on files: a failed pair moves on with its age, an old pair
// expires with one notice, a null sender gets none, a pair cut in two by a
// crash is joined again, a text left without its recipients file goes once
// nothing can be making its pair.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../Dispatch/ZRDeliveryTestSupport.h"
#include "ZRSmtpMailer.h"
#include "ZRSmtpMailerThread.h"
#include "ZRRtlNet.h"
#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpQueueEntry.h"
#include "ZRSys.h"
#include "ZRTableResolver.h"
#include "ZRTextFile.h"

using namespace zrdelivery_test;
using namespace zroutbound;

namespace {

TEST(ZRSmtpOutboundRules, PhaseTiming) {
  struct Case {
    int phase;
    int64_t sinceLastRun;
    bool due;
  } cases[] = {{0, 0, true},    {1, 59, false},  {1, 60, true},     {2, 119, false}, {2, 120, true},
               {5, 299, false}, {5, 300, true},  {6, 3599, false},  {6, 3600, true}, {7, 100000, false}};
  for (const Case& c : cases)
    EXPECT_EQ(PhaseIsDue(c.phase, 10000 + c.sinceLastRun, 10000, 60, 3600), c.due) << c.phase << " " << c.sinceLastRun;
}

TEST(ZRSmtpOutboundRules, FailureMovesLeavesOrExpiresWithOneNotice) {
  using K = FailureAction::Kind;
  struct Case {
    int phase, notifyPhase;
    bool expired;
    K kind;
    bool notify;
  } cases[] = {
      {0, 7, false, K::kMove, false},  {5, 7, false, K::kMove, false},  {6, 7, false, K::kLeave, false},
      {6, 7, true, K::kExpire, true},  {6, 6, true, K::kExpire, true},  // a stored 6 reads as 7
      {2, 2, false, K::kMove, true},   {3, 2, false, K::kMove, false},  {6, 2, true, K::kExpire, false},
      {1, 2, true, K::kExpire, true},  {0, -1, false, K::kMove, false}, {6, -1, true, K::kExpire, true},
      {6, -2, true, K::kExpire, false}, {-1, 7, false, K::kLeave, false},
  };
  for (const Case& c : cases) {
    FailureAction a = DecideFailure(c.phase, c.notifyPhase, c.expired);
    EXPECT_EQ(a.kind, c.kind) << c.phase << "/" << c.notifyPhase << "/" << c.expired;
    EXPECT_EQ(a.notify, c.notify) << c.phase << "/" << c.notifyPhase << "/" << c.expired;
  }
}

TEST(ZRSmtpOutboundRules, RefusalClasses) {
  struct Case {
    bool relay, retry4;
    const char* error;
    int phase;
    bool finished, notify;
    const char* suffix;
  } cases[] = {
      {true, true, "550 no", 0, false, false, ""},          {false, true, "450 later", 0, false, true, " - Will Retry"},
      {false, true, "450 later", 1, false, false, " - Will Retry"}, {false, false, "450 later", 0, true, true, ""},
      {false, true, "550 no", 3, true, true, ""},           {false, true, "", 0, true, true, ""},
  };
  for (const Case& c : cases) {
    RefusalAction a = ClassifyRefusal(c.relay, c.retry4, c.error, c.phase);
    EXPECT_EQ(a.finished, c.finished) << c.error << " " << c.phase;
    EXPECT_EQ(a.notify, c.notify) << c.error << " " << c.phase;
    if (!c.relay) {
      EXPECT_EQ(a.suffix, c.suffix);
    }
  }
}

TEST(ZRSmtpOutboundRules, ServerListsKeepTheirOrderUpTo32) {
  EXPECT_EQ(SplitServers("a.test; b.test,c.test,,"), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
  std::string many;
  for (int i = 0; i < 40; ++i) many += "h" + std::to_string(i) + ";";
  auto names = SplitServers(many);
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.back(), "h31");
  EXPECT_TRUE(SplitServers("").empty());
}

TEST(ZRSmtpOutboundRules, WireLinesAreWholeStuffedAndBrokenAbove998) {
  auto wire = [](const std::string& line) {
    std::string out;
    AppendWireLines(line, out);
    return out;
  };
  EXPECT_EQ(wire(""), "\r\n");
  EXPECT_EQ(wire("."), "..\r\n");
  EXPECT_EQ(wire(".hidden"), "..hidden\r\n");
  EXPECT_EQ(wire("a.b"), "a.b\r\n");
  std::string line300(300, 'x');
  EXPECT_EQ(wire(line300), line300 + "\r\n");
  std::string line998(998, 'y');
  EXPECT_EQ(wire(line998), line998 + "\r\n");
  // A longer line is broken by CR LF and a space, which also keeps a
  // piece that begins with "." from being taken for the end.
  std::string cut = std::string(998, 'z') + "." + std::string(5, 'w');
  EXPECT_EQ(wire(cut), std::string(998, 'z') + "\r\n .wwwww\r\n");
  std::string two = std::string(2000, 'a');
  EXPECT_EQ(wire(two), std::string(998, 'a') + "\r\n " + std::string(997, 'a') + "\r\n " + std::string(5, 'a') + "\r\n");
  // Never inside a UTF-8 character: "é" (two bytes) that would straddle
  // the 998th byte goes whole to the next line.
  std::string accented = std::string(997, 'e') + "\xC3\xA9" + "x";
  EXPECT_EQ(wire(accented), std::string(997, 'e') + "\r\n \xC3\xA9x\r\n");
}

// The smuggling forms stored between two text lines: on the wire every
// line ends in CR LF and holds no other CR or LF (a bare CR becomes a
// space, a bare LF ends a line), so no line a receiver reads, whether it
// ends lines on CR LF, LF or CR, is a lone "."; a "." after NUL bytes is
// stuffed too (a receiver that drops NULs would see the end there).
TEST(ZRSmtpOutboundRules, WireLinesHoldNoBareCrOrLf) {
  const std::string nul(1, '\0');
  struct Case {
    std::string form, wire;
  } cases[] = {
      {"\n.\r\n", "a\r\n..\r\nb\r\n"},          {"\n.\n", "a\r\n..\r\nb\r\n"},
      {"\r\n.\n", "a\r\n..\r\nb\r\n"},          {"\r.\r\n", "a .\r\nb\r\n"},
      {"\r.\r", "a . b\r\n"},                  {"\r\n.\r", "a\r\n.. b\r\n"},
      {"\n.\r", "a\r\n.. b\r\n"},              {"\r\n" + nul + ".\r\n", "a\r\n." + nul + ".\r\nb\r\n"},
      {"\r\n." + nul + "\r\n", "a\r\n.." + nul + "\r\nb\r\n"}, {"\r\n. \r\n", "a\r\n.. \r\nb\r\n"},
      {"\r\r\n.\r\r\n", "a \r\n.. \r\nb\r\n"},   {"\r\n.\r\r\n", "a\r\n.. \r\nb\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendWireLines("a" + c.form + "b", out);
    EXPECT_EQ(out, c.wire);
    for (size_t at = 0; at < out.size(); ++at) {
      if (out[at] == '\r') {
        EXPECT_EQ(out[at + 1], '\n') << "bare CR at " << at;
      }
      if (out[at] == '\n') {
        EXPECT_EQ(out[at - 1], '\r') << "bare LF at " << at;
      }
    }
  }
  EXPECT_EQ(CommandLine("RCPT TO:<a\rb@x\n>"), "RCPT TO:<a b@x >");
}

TEST(ZRSmtpOutboundRules, HeaderTags) {
  TagValues v{"20241231235959123456789.in", "POSTMASTER", "mx", "local.test", "Tue, 31 Dec 2024 23:59:59 +0000"};
  EXPECT_EQ(ReplaceTags("<filename/>|<id/>|<postmaster/>@<LocalHost/>.<LocalDomain/>|<date/>", v),
            "20241231235959123456789.in|123456789|POSTMASTER@mx.local.test|Tue, 31 Dec 2024 23:59:59 +0000");
  v.fileName = "short.in";
  EXPECT_EQ(ReplaceTags("[<id/>] <id/>", v), "[] ");
  v.fileName = std::string(80, 'n');
  EXPECT_EQ(ReplaceTags("<filename/>", v).size(), 63u);
  EXPECT_EQ(ReplaceTags("no tags <filename", v), "no tags <filename");
}

TEST(ZRSmtpOutboundRules, RepliesAreWaitedForAtLeastAsRfc5321Asks) {
  struct Case {
    Wait wait;
    int setting, seconds;
  } cases[] = {
      {Wait::kGreeting, 30, 300}, {Wait::kCommand, 30, 300},  {Wait::kMail, 30, 300},   {Wait::kRcpt, 60, 300},
      {Wait::kData, 30, 120},     {Wait::kDataBlock, 30, 180}, {Wait::kDot, 30, 600},   {Wait::kQuit, 30, 30},
      // A longer setting counts, as far as the connection's clamp allows.
      {Wait::kRcpt, 450, 450},    {Wait::kData, 200, 200},    {Wait::kDot, 900, 600},   {Wait::kGreeting, 9999, 600},
      {Wait::kQuit, 1, 15},       {Wait::kQuit, 0, 15},       {Wait::kMail, -5, 300},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyWait(c.wait, c.setting), c.seconds) << int(c.wait) << " " << c.setting;
}

TEST(ZRSmtpOutboundRules, A452IsAlwaysAFullTransactionA552OnlyAfterARecipientWasTaken) {
  struct Case {
    const char* reply;
    bool takenBefore, full;
  } cases[] = {
      {"452 4.5.3 Too many recipients", true, true},
      {"452 Too many recipients", true, true},
      {"452 4.3.1 Insufficient system storage", true, true},  // the code is what RFC 5321 4.5.3.1.10 fixes
      // A server that takes no recipient now (per session, per minute):
      // they wait, no refusal.
      {"452 4.5.3 Too many recipients", false, true},
      {"552 5.5.3 Too many recipients", false, false},
      {"552 5.5.3 Too many recipients", true, true},
      {"552 5.2.2 Mailbox full", true, false},
      {"450 4.2.0 Greylisted", true, false},
      {"550 5.1.1 No such user", true, false},
      {"45", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TransactionFull(c.reply, c.takenBefore), c.full) << c.reply;
}

TEST(ZRSmtpOutboundRules, AWholeReplyKeepsEveryLineUnderTheNoticeIndent) {
  EXPECT_EQ(WholeReply({"550 5.1.1 No such user"}), "550 5.1.1 No such user");
  EXPECT_EQ(WholeReply({"550-5.1.1 one", "550-5.1.1 two", "550 5.1.1 three"}),
            "550-5.1.1 one\n    550-5.1.1 two\n    550 5.1.1 three");
  EXPECT_EQ(WholeReply({}), "");
}

// Answers every exchanger question with nothing.
class NoExchangers : public ZRTableResolver {
 public:
  std::string SmtpServers(const char*, const char*, const char*, const char*) override { return ""; }
};

class ZRSmtpOutboundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRSetTableResolver(&m_Resolver);
    Install({{"Mailer Notify Phase", "7"}});
    Put(Folder("Template/mailerror.template"), "Subject: <subject/>\r\n\r\n<error/>\r\n");
  }
  void TearDown() override {
    ZRSetTableResolver(nullptr);
    zr::sys::ClearNow();
  }
  std::string Pair(const std::string& phaseFolder, const std::string& stem, const std::string& sender = "s@local.test",
                   int64_t mtime = 0) {
    std::string dir = Folder(phaseFolder + "/far.test/");
    Put(dir + stem + ".in", "From: s@local.test\r\nSubject: hi\r\n\r\nbody\r\n");
    std::string rcpt = Put(dir + stem + ".rcpt", "<" + sender + "\r\n>u@far.test\r\n");
    if (mtime) zr::sys::SetFileWriteTime(rcpt.c_str(), mtime);
    return rcpt;
  }
  size_t Notices() {
    size_t n = 0;
    for (const std::string& name : Names(Folder("Received")))
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".rcpt") == 0) ++n;
    return n;
  }
  NoExchangers m_Resolver;
};

TEST_F(ZRSmtpOutboundFiles, MasterScheduleThroughTheClock) {
  zr::sys::SetNow(1000000);
  ZRSmtpMailer mailer(-1, "ZRSmtpServer", nullptr, false);
  EXPECT_EQ(mailer.DuePhases(1000000), (std::vector<int>{0, 6}));
  EXPECT_EQ(mailer.DuePhases(1000059), (std::vector<int>{0}));
  EXPECT_EQ(mailer.DuePhases(1000060), (std::vector<int>{0, 1}));
  EXPECT_EQ(mailer.DuePhases(1000120), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(mailer.DuePhases(1000300), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(mailer.DuePhases(1003600), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ZRSmtpOutboundFiles, FailedPairMovesOnWithItsAgeAndTheDomainFolderGoes) {
  int64_t age = zr::sys::Now() - 3600;
  Pair("Domains", "20240101000000000000001", "s@local.test", age);
  ZRSmtpMailerThread worker(0, "ZRSmtpServer", nullptr, false);
  std::string domain = Folder("Domains/far.test");
  if (worker.TreatDirectory(0, domain) == 0) rmdir(domain.c_str());
  EXPECT_FALSE(Exists(domain));
  std::string moved = Folder("DomainsMail1/far.test/20240101000000000000001.rcpt");
  ASSERT_TRUE(Exists(moved));
  EXPECT_TRUE(Exists(Folder("DomainsMail1/far.test/20240101000000000000001.in")));
  zr::sys::FileDates dates;
  ASSERT_TRUE(zr::sys::GetFileDates(moved.c_str(), &dates));
  EXPECT_EQ(dates.written.seconds, age);
  EXPECT_EQ(Notices(), 0u);
  EXPECT_NE(zrsmtp_test::DailyLog().find("No Smtp Server Found for domain <far.test>"), std::string::npos);
}

TEST_F(ZRSmtpOutboundFiles, RetryFolderKeepsYoungPairsAndExpiresOldOnesWithOneNotice) {
  int64_t old = zr::sys::Now() - 172800 - 60;
  Pair("DomainsRetry", "20240101000000000000002");
  Pair("DomainsRetry", "20240101000000000000003", "s@local.test", old);
  Pair("DomainsRetry", "20240101000000000000004", "", old);  // null sender: no notice
  ZRSmtpMailerThread worker(0, "ZRSmtpServer", nullptr, false);
  EXPECT_EQ(worker.TreatDirectory(6, Folder("DomainsRetry/far.test")), 1);
  EXPECT_EQ(Names(Folder("DomainsRetry/far.test")),
            (std::vector<std::string>{"20240101000000000000002.in", "20240101000000000000002.rcpt"}));
  EXPECT_EQ(Notices(), 1u);
}

TEST_F(ZRSmtpOutboundFiles, APairCutInTwoByACrashIsJoinedAgain) {
  std::string rcpt = Pair("Domains", "20240101000000000000005");
  Put(Folder("DomainsMail1/far.test/20240101000000000000005.in"), zr::test::ReadFile(Folder("Domains/far.test/20240101000000000000005.in")));
  std::remove(Folder("Domains/far.test/20240101000000000000005.in").c_str());
  ZRSmtpMailerThread worker(0, "ZRSmtpServer", nullptr, false);
  EXPECT_EQ(worker.TreatDirectory(0, Folder("Domains/far.test")), 0);
  EXPECT_EQ(Names(Folder("DomainsMail1/far.test")),
            (std::vector<std::string>{"20240101000000000000005.in", "20240101000000000000005.rcpt"}));
  EXPECT_FALSE(Exists(rcpt));
}

TEST_F(ZRSmtpOutboundFiles, ARewriteCutShortIsSweptAndTheEntryMovesOnWhole) {
  std::string rcpt = Pair("Domains", "20240101000000000000006");
  std::string text = zr::test::ReadFile(rcpt);
  Put(ZRSmtpQueueEntry::PreparedPath(rcpt), "<s@local.test\r\n");
  ZRSmtpMailerThread worker(0, "ZRSmtpServer", nullptr, false);
  EXPECT_EQ(worker.TreatDirectory(0, Folder("Domains/far.test")), 0);
  EXPECT_EQ(Names(Folder("Domains/far.test")), std::vector<std::string>{});
  EXPECT_EQ(zr::test::ReadFile(Folder("DomainsMail1/far.test/20240101000000000000006.rcpt")), text);
}

TEST_F(ZRSmtpOutboundFiles, ATextLeftWithoutItsRecipientsGoesOnceNothingCanBeMakingItsPair) {
  std::string folder = Folder("DomainsMail1/far.test/");
  const std::string text = "From: s@local.test\r\nSubject: hi\r\n\r\nbody\r\n";
  // A writer that ended (a killed program): a child that exited and was
  // reaped; and this program, a writer at work.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string working = ".20240101000000000000013.rcpt." + std::to_string(getpid()) + ".00112233aabbccdd.part";
  const std::string gone = ".20240101000000000000015.rcpt." + std::to_string(child) + ".00112233aabbccdd.part";
  // Alone; beside the dispatcher's first lines of its recipients file;
  // beside a copy of it being written; its recipients file still in the
  // phase before (a move cut short); beside the half-made copy of a
  // writer that is gone (litter: it goes at once, and the text with no
  // pair in the making an hour on).
  Put(folder + "20240101000000000000011.in", text);
  Put(folder + "20240101000000000000012.in", text);
  Put(folder + ".20240101000000000000012.rcpt.new", "<s@local.test\r\n");
  Put(folder + "20240101000000000000013.in", text);
  Put(folder + working, "<s@local.test\r\n");
  Put(folder + "20240101000000000000014.in", text);
  Put(Folder("Domains/far.test/20240101000000000000014.rcpt"), "<s@local.test\r\n>u@far.test\r\n");
  Put(folder + "20240101000000000000015.in", text);
  Put(folder + gone, "<s@local.test\r\n");
  ZRSmtpMailerThread worker(0, "ZRSmtpServer", nullptr, false);
  // Just made, every text stays; an hour on, those alone go.
  EXPECT_EQ(worker.TreatDirectory(1, Folder("DomainsMail1/far.test")), 5);
  EXPECT_EQ(Names(folder).size(), 7u);
  EXPECT_FALSE(Exists(folder + gone));
  zr::sys::SetNow(zr::sys::Now() + 3601);
  EXPECT_EQ(worker.TreatDirectory(1, Folder("DomainsMail1/far.test")), 3);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{".20240101000000000000012.rcpt.new", working,
                                                     "20240101000000000000012.in", "20240101000000000000013.in",
                                                     "20240101000000000000014.in"}));
  EXPECT_NE(zrsmtp_test::DailyLog().find("20240101000000000000011.in: its recipients file is gone"), std::string::npos);
  EXPECT_NE(zrsmtp_test::DailyLog().find("Left Half-Made in"), std::string::npos);
}

}  // namespace

TEST(ZRSmtpOutboundRules, OnlyTheNameServersOwnAnswerReturnsAMessage) {
  struct Case {
    int status;
    const char* starts;
  } cases[] = {
      {ZR_MAIL_SERVERS_NO_DOMAIN, "550 5.4.4 Host or domain name not found. Name service error for name=nx.test type=MX"},
      {ZR_MAIL_SERVERS_NO_RECORDS, "550 5.4.4 Host or domain name not found. Name service error for name=nx.test type=A"},
      {ZR_MAIL_SERVERS_TEMPORARY, ""},
  };
  for (const Case& c : cases) {
    std::string reply = NoMailServerReply(c.status, "nx.test");
    EXPECT_EQ(reply.substr(0, strlen(c.starts)), c.starts) << c.status;
    EXPECT_EQ(reply.empty(), !*c.starts) << c.status;
  }
}
