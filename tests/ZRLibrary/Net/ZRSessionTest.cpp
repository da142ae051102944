// Session threads (waiting for input in its three ways, TLS set-up, client
// counts, responses and transcripts), table reloading between connections,
// and the accept loop's admission and refusals over tables in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ZRDailyLog.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRNetSys.h"
#include "ZRNetTestSupport.h"
#include "ZRSocketProtocol.h"
#include "ZRStreamInSocket.h"
#include "ZRThreadManager.h"
#include "ZRThreadProtocol.h"

using zr::test::Contains;
using zr::test::DailyLog;

namespace {

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A session object driven from the test's thread over one TCP connection.
struct SessionOnPair {
  ZRThreadSocketAccept session;
  int client;
  SessionOnPair() {
    auto [server, peer] = zr::test::TcpPair();
    client = peer;
    session.SetAcceptSocket(server, false, nullptr, -1, -1, "", "");
    session.OpenSocketAccept(true, false);
  }
  ~SessionOnPair() {
    session.CloseSocketAccept();
    close(client);
  }
};

}  // namespace

TEST(ZRThreadSocketAccept, SelectInEachWay) {
  struct Case {
    int mode;
    const char* name;
    int sendAfterMs;  // -1: nothing sent; -2: the peer closes
    int expected;
  };
  const Case cases[] = {
      {1, "poll: a line", 300, 1},        {1, "poll: nothing", -1, 0},        {1, "poll: peer closed", -2, -1},
      {2, "polling: a line", 300, 1},     {2, "polling: nothing", -1, 0},     {2, "polling: peer closed", -2, -1},
      {0, "read: a line", 300, 1},        {0, "read: nothing", -1, 0},        {0, "read: peer closed", -2, -1},
  };
  for (const Case& c : cases) {
    ZRGlobalPop3::GetInstance()->m_IdleUseSelect = c.mode;
    SessionOnPair pair;
    std::thread peer([&] {
      if (c.sendAfterMs == -1) return;
      if (c.sendAfterMs == -2) {
        shutdown(pair.client, SHUT_WR);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(c.sendAfterMs));
      zr::test::SendAll(pair.client, "DONE\r\n");
    });
    auto started = std::chrono::steady_clock::now();
    int result = pair.session.Select(2, 60);
    int64_t elapsed = ElapsedMs(started);
    peer.join();
    EXPECT_EQ(result, c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_GE(elapsed, 1900) << c.name;
    }
    if (c.expected == 1) {
      // The third way keeps the byte it waited with: the whole line follows.
      char line[32];
      EXPECT_EQ(pair.session.ReadLine(line, sizeof(line)), 6) << c.name;
      EXPECT_STREQ(line, "DONE\r\n") << c.name;
    }
    if (c.mode == 0) {
      EXPECT_EQ(zr::sys::GetReceiveTimeOut(pair.session.GetSocket()), 1740 * 1000) << c.name;
      EXPECT_EQ(zr::sys::GetSendTimeOut(pair.session.GetSocket()), 60 * 1000) << c.name;
    }
  }
}

TEST(ZRThreadSocketAccept, HeldInputEndsAWaitAtOnce) {
  for (int mode : {0, 1, 2}) {
    ZRGlobalPop3::GetInstance()->m_IdleUseSelect = mode;
    SessionOnPair pair;
    zr::test::SendAll(pair.client, "IDLE\r\nDONE\r\n");
    char line[32];
    ASSERT_EQ(pair.session.ReadLine(line, sizeof(line)), 6);
    // The socket holds nothing more: a wait that missed the held line would
    // end at its 30 s with 0.
    EXPECT_EQ(pair.session.Select(30, 60), 1) << mode;
    EXPECT_EQ(pair.session.ReadLine(line, sizeof(line)), 6);
  }
}

TEST(ZRThreadSocketAccept, RequestStopUnblocksAWait) {
  ZRGlobalPop3::GetInstance()->m_IdleUseSelect = 1;
  SessionOnPair pair;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pair.session.RequestStop();
  });
  // Not the 30 s time-out (0): the stop ended the wait.
  EXPECT_NE(pair.session.Select(30, 60), 0);
  stopper.join();
}

TEST(ZRThreadSocketAccept, UnusableOwnCertificateClosesWithoutAByte) {
  zr::test::TestCertificate good;
  ZRGlobalSmtp::GetInstance()->m_UseMultipleSslContextV2 = 1;
  auto [server, client] = zr::test::TcpPair();
  {
    ZRThreadSocketAccept session;
    // The certificate path no longer names a readable file.
    std::string gone = good.dir + "/missing.cert";
    session.SetAcceptSocket(server, true, nullptr, 5, 5, gone.c_str(), good.key.c_str());
    EXPECT_FALSE(session.OpenSocketAccept(true, false));
    session.CloseSocketAccept();
  }
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);
  close(client);
}

TEST(ZRThreadProtocol, ClientCountsNeverGoBelowZero) {
  while (ZRThreadProtocol::ConnectedClients() > 0) ZRThreadProtocol::DecrementClientCount();
  EXPECT_EQ(ZRThreadProtocol::DecrementClientCount(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 100; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) ZRThreadProtocol::IncrementClientCount();
      for (int i = 0; i < 100; ++i) ZRThreadProtocol::DecrementClientCount();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ZRThreadProtocol::ConnectedClients(), 0);
}

namespace {
class TranscriptSession : public ZRThreadProtocol {
 public:
  explicit TranscriptSession(const std::string& path) { m_Transcript.FileOpen(path.c_str(), "wb", false); }
  ~TranscriptSession() override { m_Transcript.FileClose(); }
};
}  // namespace

TEST(ZRThreadProtocol, ResponsesAndTranscripts) {
  std::string path = zr::test::MakeTempDir("transcript") + "/TEST1.log";
  auto [server, client] = zr::test::TcpPair();
  {
    TranscriptSession session(path);
    session.SetAcceptSocket(server, false, nullptr, 5, 5, "", "");
    session.OpenSocketAccept(true, false);
    EXPECT_TRUE(session.WriteResponseLogLine("+OK %s ready\r\n", "POP3"));
    session.SetSecretLine(true);
    session.WriteClientLineToLog("PASS hunter2\r\n");
    session.SetSecretLine(true, strlen("A1 LOGIN"));
    session.WriteClientLineToLog("A1 LOGIN bob hunter2\r\n");
    session.WriteClientLineToLog("USER bob\r\n");
    // A response longer than the area is cut but still ends its line.
    std::string longText(10000, 'x');
    EXPECT_TRUE(session.WriteResponse("250 %s\r\n", longText.c_str()));
    EXPECT_TRUE(session.WriteResponse(nullptr));
  }
  std::string got = zr::test::ReceiveUntil(client, std::string(100, 'x') + "\r\n");
  EXPECT_EQ(got.substr(0, 14), "+OK POP3 ready");
  EXPECT_EQ(got.size(), 16u + 8191u);
  EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
  close(client);
  std::string transcript = zr::test::ReadFile(path);
  EXPECT_EQ(transcript, "+OK POP3 ready\nPASS ****\nA1 LOGIN ****\nUSER bob\n");
  EXPECT_FALSE(Contains(transcript, "hunter2"));
}

// Every way into the transcript passes the session's mask (what an HTTP
// session's mask hides is tested with its parser).
TEST(ZRThreadProtocol, TheMaskCoversEveryWayIntoTheTranscript) {
  std::string path = zr::test::MakeTempDir("transcript") + "/HTTP1.log";
  {
    TranscriptSession session(path);
    session.SetTranscriptMask([](std::string_view text) {
      std::string shown(text);
      for (size_t at; (at = shown.find("secret")) != std::string::npos;) shown.replace(at, 6, "****");
      return shown;
    });
    std::string head = "POST /changepassword.html?OLDPASSWORD=secret HTTP/1.1\r\n";
    session.WriteBlockToLog(head.data(), head.size());
    session.WriteBlockToLog("Referer: http://h/?NEWPASSWORD=secret&QVTOKEN=secret\r\n");
    session.WriteToLog("Cookie: QVSESSION=secret\r\n");
    session.WriteLineToLog("QVTOKEN=secret");
    session.WriteClientLineToLog("Origin: http://u:secret@h\r\n");
    session.SetTranscriptMask(nullptr);
    session.WriteLineToLog("as written: secret");
  }
  EXPECT_EQ(zr::test::ReadFile(path),
            "POST /changepassword.html?OLDPASSWORD=**** HTTP/1.1\r\n"
            "Referer: http://h/?NEWPASSWORD=****&QVTOKEN=****\r\n"
            "Cookie: QVSESSION=****\r\n"
            "QVTOKEN=****\n"
            "Origin: http://u:****@h\n"
            "as written: secret\n");
}

TEST(ZRGlobalReload, ReloadsOnlyWithoutConnectedClients) {
  zr::test::FakeTables tables;
  while (ZRThreadProtocol::ConnectedClients() > 0) ZRThreadProtocol::DecrementClientCount();
  ZRThreadProtocol::IncrementClientCount();
  ZRGlobalPop3::ReLoadIfEvent();
  ZRGlobalSmtp::ReLoadIfEvent();
  EXPECT_TRUE(tables.reloads.empty());
  ZRThreadProtocol::DecrementClientCount();
  ZRGlobalPop3::ReLoadIfEvent();
  ZRGlobalSmtp::ReLoadIfEvent();
  EXPECT_EQ(tables.reloads, (std::vector<int>{1, 2}));
}

TEST(ZRSocketProtocol, ClientLimitAdmitsWhileBelowIt) {
  struct Case {
    int count, limit;
    bool admitted;
  };
  for (Case c : {Case{0, 2, true}, Case{1, 2, true}, Case{2, 2, false}, Case{3, 2, false}, Case{100, 0, true},
                 Case{100, -1, true}, Case{8191, 8192, true}, Case{8192, 8192, false}})
    EXPECT_EQ(ZRSocketProtocol::CheckClientLimit(c.count, c.limit), c.admitted) << c.count << "/" << c.limit;
}

// --- the accept loop in this process --------------------------------------------

namespace {

std::atomic<int> g_loopSessions{0};

class EchoSession : public ZRThreadProtocol {
 public:
  explicit EchoSession(ZRThreadManager* manager) : ZRThreadProtocol(manager, true) { ++g_loopSessions; }
  ~EchoSession() override { --g_loopSessions; }
  uint32_t OverridableExecution() override {
    if (!OpenSocketAccept(true, false)) return 0;
    WriteResponse("220 hello %s\r\n", GetPeerText());
    char line[256];
    while (ReadLine(line, sizeof(line)) > 0) {
    }
    return 0;
  }
};

class LoopSocket : public ZRSocketProtocol {
 public:
  std::atomic<int> reloads{0};
  int maximumClients = 2;
  int perAddress = 0;
  bool Accept(int port, const char* address, bool implicitTLS) override {
    ZRListenerTraits t;
    t.tag = "SLT";
    t.acceptName = "LOOP";
    t.rejectName = "Loop";
    t.managerName = "ZRLoopTest";
    t.maximumClients = maximumClients;
    t.addressGroup = "LOOP";
    t.maximumPerAddress = perAddress;
    t.overAddressLimit = {7, "421 Too many from you\r\n"};
    t.clientCount = [] { return g_loopSessions.load(); };
    t.reload = [this] { ++reloads; };
    t.createSession = [](ZRThreadManager* m) -> ZRThreadSocketAccept* { return new EchoSession(m); };
    t.dnsListed = {1, "554 Listed by %s for %s\r\n"};
    t.rangeBanned = {2, "554 Banned\r\n"};
    t.denied = {3, "554 Blocked\r\n"};
    t.rangeSpam = {4, "554 Black Listed\r\n"};
    t.abuseBanned = {5, "550 Too Many Attempts\r\n"};
    t.overLimit = {6, "421 Resource\r\n"};
    return RunAcceptLoop(t, port, address, implicitTLS);
  }
};

struct RunningLoop {
  LoopSocket socket;
  std::thread thread;
  explicit RunningLoop(int maximumClients = 2, int perAddress = 0) {
    socket.maximumClients = maximumClients;
    socket.perAddress = perAddress;
    thread = std::thread([this] { socket.Accept(0, "127.0.0.1", false); });
    for (int i = 0; i < 500 && socket.GetBoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~RunningLoop() {
    socket.Stop();
    thread.join();
  }
  std::string FirstLine(const char* source) {
    int fd = zr::test::ConnectLoopback(socket.GetBoundPort(), source);
    std::string line = zr::test::ReceiveUntil(fd, "\n");
    std::string rest = zr::test::ReceiveUntil(fd, "never", 2000);
    close(fd);
    return rest.empty() ? line + "<EOF>" : line;
  }
};

}  // namespace

TEST(ZRSocketProtocol, RefusalsFollowTheChecksInOrder) {
  zr::test::FakeTables tables;
  ZRGlobalSmtp::GetInstance()->m_CheckEmailDnsBL = 1;
  ZRGlobalSmtp::GetInstance()->m_BannedTreatment = 2;
  ZRGlobalSmtp::GetInstance()->m_BannedMaxCount = 1;
  ZRGlobalSmtp::GetInstance()->m_BannedValidity = 900;
  tables.denied = {"127.0.0.2", "127.0.0.3"};
  tables.ranges["127.0.0.3"] = "B";
  tables.ranges["127.0.0.4"] = "S";
  tables.dnsbl["127.0.0.5"] = "bl.test\r\n";
  tables.banned["127.0.0.6"] = {50, zr::sys::Now() - 10, zr::sys::Now()};
  RunningLoop loop;
  ASSERT_GT(loop.socket.GetBoundPort(), 0);
  EXPECT_EQ(loop.FirstLine("127.0.0.2"), "554 Blocked\r\n<EOF>");
  // A banned range wins, and the denied hosts are not consulted.
  EXPECT_EQ(loop.FirstLine("127.0.0.3"), "554 Banned\r\n<EOF>");
  EXPECT_EQ(loop.FirstLine("127.0.0.4"), "554 Black Listed\r\n<EOF>");
  EXPECT_EQ(loop.FirstLine("127.0.0.5"), "554 Listed by bl.test   for 127.0.0.5\r\n<EOF>");
  EXPECT_EQ(loop.FirstLine("127.0.0.6"), "550 Too Many Attempts\r\n<EOF>");
  EXPECT_EQ(loop.FirstLine("127.0.0.7").substr(0, 20), "220 hello 127.0.0.7\r");
  EXPECT_GE(loop.socket.reloads.load(), 6);
  EXPECT_TRUE(Contains(DailyLog(), "SLT: Rejecting a Loop Connection From 127.0.0.2"));
  EXPECT_FALSE(Contains(DailyLog(), "SCK: Denied Host <127.0.0.3>"));
}

TEST(ZRSocketProtocol, AcceptErrorsDoNotEndTheLoop) {
  RunningLoop loop;
  ASSERT_GT(loop.socket.GetBoundPort(), 0);
  zr::sys::InjectAcceptErrors(ECONNABORTED, 3);
  EXPECT_EQ(loop.FirstLine("127.0.0.1").substr(0, 9), "220 hello");
  zr::sys::InjectAcceptErrors(EMFILE, 2);
  EXPECT_EQ(loop.FirstLine("127.0.0.1").substr(0, 9), "220 hello");
  EXPECT_TRUE(Contains(DailyLog(), "SLT: Accept Failed (error 24)"));
}

TEST(ZRSocketProtocol, ImplicitTlsListenerWithoutUsableCertificateDoesNotStart) {
  LoopSocket socket;
  EXPECT_FALSE(socket.Accept(0, "127.0.0.1", true));
  EXPECT_EQ(socket.GetBoundPort(), 0);
}

TEST(ZRSocketProtocol, ChecksNeverHoldTheAcceptingThread) {
  // Every check waits, as with a slow block list, until all ten clients'
  // checks are under way at once (or 20 s): checks on the accepting thread
  // would come one at a time, and never all ten together.
  zr::test::FakeTables tables;
  ZRGlobalSmtp::GetInstance()->m_CheckEmailDnsBL = 1;
  tables.dnsblGate.SetWanted(10);
  tables.dnsblGated = true;
  tables.dnsbl["127.0.0.5"] = "bl.test";
  RunningLoop loop(100);
  ASSERT_GT(loop.socket.GetBoundPort(), 0);
  std::vector<std::thread> clients;
  std::vector<std::string> sources, lines(10);
  for (int i = 0; i < 10; ++i) sources.push_back(i == 0 ? "127.0.0.5" : "127.0.0." + std::to_string(10 + i));
  for (int i = 0; i < 10; ++i)
    clients.emplace_back([&, i] { lines[size_t(i)] = loop.FirstLine(sources[size_t(i)].c_str()); });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(tables.dnsblGate.MostAtOnce(), 10);
  EXPECT_EQ(lines[0], "554 Listed by bl.test for 127.0.0.5\r\n<EOF>");
  for (int i = 1; i < 10; ++i) {
    std::string greeting = "220 hello " + sources[size_t(i)] + "\r";
    EXPECT_EQ(lines[size_t(i)].substr(0, greeting.size()), greeting) << i;
  }
}

TEST(ZRSocketProtocol, OneAddressHoldsAtMostItsShare) {
  zr::test::FakeTables tables;
  ZRGlobalSmtp::GetInstance()->m_CheckEmailDnsBL = 0;
  RunningLoop loop(100, 2);
  ASSERT_GT(loop.socket.GetBoundPort(), 0);
  int port = loop.socket.GetBoundPort();
  int first = zr::test::ConnectLoopback(port, "127.0.0.8");
  int second = zr::test::ConnectLoopback(port, "127.0.0.8");
  EXPECT_EQ(zr::test::ReceiveUntil(first, "\n").substr(0, 9), "220 hello");
  EXPECT_EQ(zr::test::ReceiveUntil(second, "\n").substr(0, 9), "220 hello");
  EXPECT_EQ(loop.FirstLine("127.0.0.8"), "421 Too many from you\r\n<EOF>");
  // Another address, loopback too, is not held back.
  EXPECT_EQ(loop.FirstLine("127.0.0.9").substr(0, 9), "220 hello");
  // A place given back is taken again.
  close(first);
  std::string line;
  for (int i = 0; i < 100 && line.substr(0, 9) != "220 hello"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line = loop.FirstLine("127.0.0.8");
  }
  EXPECT_EQ(line.substr(0, 9), "220 hello");
  close(second);
  EXPECT_TRUE(Contains(DailyLog(), "SLT: Too Many Connections From 127.0.0.8"));
}
