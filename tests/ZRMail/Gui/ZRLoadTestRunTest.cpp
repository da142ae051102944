// The load-test threads and their run against scripted servers
// (protocol_fake.py on 127.0.0.1): the dialogue of each protocol, how each
// reply is judged, TLS, the failure paths, and the evaluation of a run
// (with stand-in threads where the rule, not the network, is tested).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZRGlobalSmtp.h"
#include "ZRLoadTestRun.h"
#include "ZRProtocolFake.h"
#include "ZRTestCertificates.h"
#include "ZRTestImap4Thread.h"
#include "ZRTestSupport.h"

namespace {

using zr::test::ProtocolFake;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Outcome {
  ZRLoadTestSummary summary;
  std::string errors;
  int progress = 0;
  int range = 0;
};

// Runs to the end as the dialogs do: poll, collect, evaluate.
Outcome RunToEnd(ZRLoadTestSettings settings, ZRLoadTestFactory factory = {}) {
  ZRLoadTestRun run(settings, factory);
  Outcome outcome;
  outcome.range = run.ProgressRange();
  run.Start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    ZRLoadTestRun::Poll poll = run.PollOnce();
    for (const auto& e : poll.errors) outcome.errors += e;
    outcome.progress = poll.progress;
    if (!poll.running || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.summary = run.Evaluate();
  return outcome;
}

// A thread keeps only its last error and the run collects it at each poll:
// a failure both clients meet between two polls shows once, one met across a
// poll shows twice. What a case checks is which reply was shown.
std::string DistinctLines(const std::string& errors) {
  std::string out;
  std::string last;
  for (size_t at = 0; at < errors.size();) {
    size_t end = errors.find('\n', at);
    end = end == std::string::npos ? errors.size() : end + 1;
    std::string line = errors.substr(at, end - at);
    if (line != last) out += line;
    last = line;
    at = end;
  }
  return out;
}

ZRLoadTestSettings Settings(ZRLoadTestKind kind, int port, int threads, int clients) {
  ZRLoadTestSettings s;
  s.kind = kind;
  s.host = "127.0.0.1";
  s.userName = "user";
  s.password = "secret";
  s.destination = "dest@example.org";
  s.threads = threads;
  s.clients = clients;
  s.port = port;
  s.delay = 0;
  s.retryDelay = 10;
  s.startSpacingMs = 0;
  return s;
}

TEST(ZRLoadTestRun, Pop3ClientsGoThroughTheDialogueAndARefusedPassFailsOnce) {
  ProtocolFake fake("pop3");
  ASSERT_GT(fake.port, 0);
  fake.Script(R"({"PASS#2": ["-ERR invalid password"]})");
  Outcome out = RunToEnd(Settings(ZRLoadTestKind::Pop3, fake.port, 1, 3));
  EXPECT_EQ(out.summary.failure, 1);  // the thread that met a failure
  EXPECT_EQ(out.summary.success, 0);  // ... counts none of its clients
  EXPECT_EQ(out.summary.minimum, -1);
  EXPECT_EQ(out.errors, "-ERR invalid password\r\n");
  EXPECT_EQ(out.progress, out.range);  // 7 steps for every client, failed or not
  std::string lines = fake.Lines();
  EXPECT_EQ(Count(lines, " USER user\n"), 3u);
  EXPECT_EQ(Count(lines, " PASS secret\n"), 3u);
  EXPECT_EQ(Count(lines, " STAT\n"), 2u);  // the refused client takes no further step
  EXPECT_EQ(Count(lines, " QUIT\n"), 2u);

  ProtocolFake good("pop3");
  out = RunToEnd(Settings(ZRLoadTestKind::Pop3, good.port, 2, 3));
  EXPECT_EQ(out.summary.Text().substr(out.summary.Text().find("Failure")), "Failure: 0\r\nSuccess: 6\r\n");
  EXPECT_GE(out.summary.minimum, 0);
  EXPECT_EQ(out.progress, 2 * 3 * 7);
}

// The tagged line passes only when the word after the tag is OK (any case);
// untagged lines before it are read past; LOGIN quotes '"' and '\'.
TEST(ZRLoadTestRun, ImapJudgesTheTaggedStatusAndQuotesTheLogin) {
  struct Case {
    const char* script;
    int failure;
    const char* error;
  } cases[] = {
      {R"({})", 0, ""},
      {R"({"SELECT": ["* 1 EXISTS", "{tag} ok done"]})", 0, ""},
      {R"({"SELECT": ["* OK [ALERT] ok", "{tag} NO token expired"]})", 1, "0002 NO token expired\r\n"},
      {R"({"LOGIN": ["{tag} BAD looks okay"]})", 1, "0001 BAD looks okay\r\n"},
      {R"({"GREETING": ["x NO go away"]})", 1, "x NO go away\r\n"},
  };
  for (const Case& c : cases) {
    ProtocolFake fake("imap");
    fake.Script(c.script);
    ZRLoadTestSettings s = Settings(ZRLoadTestKind::Imap4, fake.port, 1, 2);
    s.userName = "us\"er";
    s.password = "p\\a\"ss";
    Outcome out = RunToEnd(s);
    EXPECT_EQ(out.summary.failure, c.failure) << c.script;
    EXPECT_EQ(out.summary.success, c.failure ? 0 : 2) << c.script;
    EXPECT_EQ(DistinctLines(out.errors), c.error) << c.script;
    if (c.failure == 0) {
      EXPECT_EQ(Count(fake.Lines(), " 0001 LOGIN \"us\\\"er\" \"p\\\\a\\\"ss\"\n"), 2u) << fake.Lines();
      EXPECT_EQ(Count(fake.Lines(), " 0003 LOGOUT\n"), 2u);
    }
  }
  EXPECT_EQ(ZRTestImap4Thread::Quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(ZRLoadTestRun, SmtpSendsTheTestMessageOrStopsAfterRcptWhenSimulating) {
  ProtocolFake fake("smtp");
  Outcome out = RunToEnd(Settings(ZRLoadTestKind::Smtp, fake.port, 1, 2));
  EXPECT_EQ(out.summary.success, 2);
  EXPECT_EQ(out.progress, 2 * 11);
  std::string lines = fake.Lines();
  EXPECT_EQ(Count(lines, " HELO 127.0.0.1\n"), 2u);
  EXPECT_EQ(Count(lines, " MAIL FROM: <dest@example.org>\n"), 2u);
  EXPECT_EQ(Count(lines, " RCPT TO: <dest@example.org>\n"), 2u);
  EXPECT_EQ(Count(lines, "<end of data>"), 2u);
  std::string message = fake.Message(1);
  EXPECT_NE(message.find("Subject: Mail Test To dest@example.org\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\n\r\nThis is a Simple Mail for Testing Purpose.\r\n"), std::string::npos);

  ProtocolFake simulated("smtp");
  ZRLoadTestSettings s = Settings(ZRLoadTestKind::Smtp, simulated.port, 1, 1);
  s.simulate = true;
  out = RunToEnd(s);
  EXPECT_EQ(out.summary.success, 1);
  EXPECT_EQ(out.progress, 7);
  EXPECT_EQ(simulated.Lines(), "1 open\n1 HELO 127.0.0.1\n1 MAIL FROM: <dest@example.org>\n"
                               "1 RCPT TO: <dest@example.org>\n1 QUIT\n");

  ProtocolFake refusing("smtp");
  refusing.Script(R"({"DOT": ["421 closing"]})");
  out = RunToEnd(Settings(ZRLoadTestKind::Smtp, refusing.port, 1, 1));
  EXPECT_EQ(out.summary.failure, 1);
  EXPECT_EQ(out.errors, "421 closing\r\n");
}

// Implicit TLS with the upgrade asked too: no STLS goes out over a
// connection that is TLS already. A plain connection is upgraded.
TEST(ZRLoadTestRun, TlsUpgradesOnlyPlainConnections) {
  zr::test::TestCertificate certificate("127.0.0.1");
  ZRGlobalSmtp::GetInstance()->m_TlsSelfSignedHosts = "127.0.0.1";
  for (bool implicit : {true, false}) {
    std::vector<std::string> extra = {"--cert", certificate.cert, "--key", certificate.key};
    if (implicit) extra.push_back("--implicit");
    ProtocolFake fake("pop3", extra);
    ZRLoadTestSettings s = Settings(ZRLoadTestKind::Pop3, fake.port, 1, 2);
    s.ssl = implicit;
    s.tls = true;
    Outcome out = RunToEnd(s);
    EXPECT_EQ(out.summary.success, 2) << implicit << out.errors;
    EXPECT_EQ(out.progress, 2 * 8);
    EXPECT_EQ(Count(fake.Lines(), " STLS\n"), implicit ? 0u : 2u);
    EXPECT_EQ(Count(fake.Lines(), " PASS secret\n"), 2u);
  }
  // A host neither trusted nor listed: the handshake is refused before any password.
  ZRGlobalSmtp::GetInstance()->m_TlsSelfSignedHosts = "";
  ProtocolFake fake("pop3", {"--cert", certificate.cert, "--key", certificate.key});
  ZRLoadTestSettings s = Settings(ZRLoadTestKind::Pop3, fake.port, 1, 1);
  s.tls = true;
  Outcome out = RunToEnd(s);
  EXPECT_EQ(out.summary.failure, 1);
  EXPECT_EQ(Count(fake.Lines(), "PASS"), 0u);
}

TEST(ZRLoadTestRun, AClosedPortFailsEveryClientWithConnectFails) {
  int port = 0;
  {
    ProtocolFake fake("pop3");  // a port that was just free, now closed
    port = fake.port;
  }
  Outcome out = RunToEnd(Settings(ZRLoadTestKind::Pop3, port, 2, 2));
  EXPECT_EQ(out.summary.Text(), "Minimum: -1 ms\r\nMaximum: 0 ms\r\nAverage: 0 ms\r\nFailure: 2\r\nSuccess: 0\r\n");
  // Each thread's last error is collected at least once, and once more
  // when a poll fell between its two clients.
  EXPECT_EQ(DistinctLines(out.errors), "Connect Fails\r\n");
  EXPECT_GE(Count(out.errors, "Connect Fails\r\n"), 2u);
  EXPECT_LE(Count(out.errors, "Connect Fails\r\n"), 4u);
  EXPECT_EQ(out.progress, 2 * 2 * 7);
}

// The pauses between clients are not part of the elapsed time.
TEST(ZRLoadTestRun, ElapsedTimeLeavesThePausesOut) {
  ProtocolFake fake("pop3");
  ZRLoadTestSettings s = Settings(ZRLoadTestKind::Pop3, fake.port, 1, 1);
  s.delay = 150;  // six pauses: 900 ms
  auto start = std::chrono::steady_clock::now();
  Outcome out = RunToEnd(s);
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(wall, 900);
  EXPECT_GE(out.summary.minimum, 0);
  EXPECT_LT(out.summary.minimum, wall - 850);
}

// A stand-in thread: no network, the results its index gives it.
class StandIn : public ZRTestThreadBase {
 public:
  StandIn(int success, int failure, int elapsed, const char* error)
      : ZRTestThreadBase(nullptr, 110), m_iS(success), m_iF(failure), m_iE(elapsed), m_Error(error) {}
  bool Start(ZRThreadManager&) override {
    SetResults(m_iS, m_iF, m_iE, 7);
    if (*m_Error) SetLastError(m_Error);
    return true;
  }

 protected:
  void RunDialogue() override {}
  int JudgeLine(const char*, const std::string&) override { return 1; }

 private:
  int m_iS, m_iF, m_iE;
  const char* m_Error;
};

TEST(ZRLoadTestRun, CountsAreClampedAndThreadsEvaluatedByTheirFailures) {
  struct Clamp {
    const char* text;
    int count;
  } clamps[] = {{"0", 1}, {"abc", 1}, {"-4", 1}, {"20", 20}, {"5000", 4096}, {" 7x", 7}};
  for (const Clamp& c : clamps) EXPECT_EQ(ZRLoadTestRun::ClampCount(c.text), c.count) << c.text;

  int made = 0;
  ZRLoadTestSettings s = Settings(ZRLoadTestKind::Imap4, 1, ZRLoadTestRun::ClampCount("5000"), 3);
  Outcome out = RunToEnd(s, [&](ZRLoadTestKind, ZRThreadManager*) {
    ++made;
    // Thread 0 met a failure; the others took 100, 40, 70, 70, ... ms.
    if (made == 1) return std::make_unique<StandIn>(2, 1, 5, "[LOGIN] - Read: 0 - WSAError: 0\n");
    static const int elapsed[] = {100, 40, 70};
    return std::make_unique<StandIn>(3, 0, elapsed[(made - 2) % 3], "");
  });
  EXPECT_EQ(made, 4096);
  EXPECT_EQ(out.summary.failure, 1);
  EXPECT_EQ(out.summary.success, 4095 * 3);
  EXPECT_EQ(out.summary.minimum, 40);
  EXPECT_EQ(out.summary.maximum, 100);
  EXPECT_EQ(out.summary.average, 70);  // a mean carried in whole ms would drift to 40
  EXPECT_EQ(out.errors, "[LOGIN] - Read: 0 - WSAError: 0\n");
  EXPECT_EQ(out.range, 4096 * 3 * 6);
}

}  // namespace
