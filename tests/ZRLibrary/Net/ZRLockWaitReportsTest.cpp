// The sanitizer build's check that no thread waits on the outside while it
// holds a suite lock, at every place that reports such a wait: each place
// reached once with a lock held (a fault naming that place) and once
// without (none). A place whose report went missing fails its row.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ZRDataClient.h"
#include "ZRDirList.h"
#include "ZRDns.h"
#include "ZRFactsStore.h"
#include "ZRFolderState.h"
#include "ZRLockWaitCheck.h"
#include "ZRMailStore.h"
#include "ZRNetSys.h"
#include "ZRProcess.h"
#include "ZRRtlCounter.h"
#include "ZRRtlNet.h"
#include "ZRSSLContext.h"
#include "ZRSSLSession.h"
#include "ZRTestCertificates.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

namespace {

class LockWaitReports : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kLockWaitCheck) GTEST_SKIP() << "the check is built into the sanitizer builds only";
    SetNetworkWaitFaultsAbort(false);
    TakeNetworkWaitFaults();
  }
  void TearDown() override {
    if (!kLockWaitCheck) return;
    TakeNetworkWaitFaults();
    SetNetworkWaitFaultsAbort(true);
  }
  // The wait points that faulted while wait ran, a suite lock held or not.
  static std::string FaultsOf(const std::function<void()>& wait, bool held) {
    TakeNetworkWaitFaults();
    {
      std::unique_ptr<SuiteLockScope> lock = held ? std::make_unique<SuiteLockScope>("test lock") : nullptr;
      wait();
    }
    EXPECT_EQ(SuiteLocksHeld(), 0);
    return TakeNetworkWaitFaults();
  }
};

// A connected pair whose far end is closed: every wait on the near end
// ends at once.
struct Pair {
  int near = -1, far = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      near = fds[0];
      far = fds[1];
    }
  }
  ~Pair() {
    if (near >= 0) close(near);
    if (far >= 0) close(far);
  }
  void CloseFar() {
    close(far);
    far = -1;
  }
};

TEST_F(LockWaitReports, EveryWaitPointReportsUnderASuiteLockAndNoneWithout) {
  zr::test::TestCertificate certificate;
  ZRDataClient::SetActivationWait(0);
  struct Case {
    const char* point;  // the name the place reports
    std::function<void()> wait;
  };
  const std::vector<Case> cases = {
      {"connect", [] {
         sockaddr_in nowhere{};
         nowhere.sin_family = AF_INET;
         nowhere.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         int s = TcpSocket();
         ConnectSocket(s, nowhere);
         CloseSocket(s);
       }},
      {"socket wait", [] {
         Pair pair;
         pair.CloseFar();
         WaitForInput(pair.near, 1);
       }},
      {"sockets wait", [] {
         Pair pair;
         pair.CloseFar();
         SocketWait wait{pair.near, true, false};
         WaitForSockets(&wait, 1, 1);
       }},
      {"host name lookup", [] { ResolveAll("localhost"); }},
      {"DNS query", [] {
         std::vector<DnsRecord> answers;
         DnsQuery("name.invalid", kDnsTypeMX, {{htonl(INADDR_LOOPBACK), 1}}, &answers);
       }},
      {"TLS handshake (client)", [] {
         Pair pair;
         pair.CloseFar();
         ZRSSLContext context(true);
         ZRSSLSession session;
         ASSERT_TRUE(session.New(&context));
         session.Connect(pair.near);
       }},
      {"TLS handshake (server)", [&] {
         Pair pair;
         pair.CloseFar();
         ZRSSLContext context(certificate.cert.c_str(), certificate.key.c_str(), true);
         ZRSSLSession session;
         ASSERT_TRUE(session.New(&context));
         session.Accept(pair.near);
       }},
      {"TLS read", [] {
         Pair pair;
         pair.CloseFar();
         ZRSSLContext context(true);
         ZRSSLSession session;
         ASSERT_TRUE(session.New(&context));
         char buffer[16];
         session.Read(buffer, sizeof buffer);
       }},
      {"TLS write", [] {
         Pair pair;
         pair.CloseFar();
         ZRSSLContext context(true);
         ZRSSLSession session;
         ASSERT_TRUE(session.New(&context));
         session.Write("x", 1);
       }},
      {"data server connection", [] { ZRDataClient::Instance().Connect(); }},
      {"data server call", [] {
         std::string reply;
         ZRDataClient::Instance().Exchange("x", reply);
       }},
      {"socket send", [] {
         Pair pair;
         ZRSend(pair.near, "x", 1, 0);
       }},
      {"socket receive", [] {
         Pair pair;
         ASSERT_EQ(write(pair.far, "x", 1), 1);
         char c;
         ZRRecv(pair.near, &c, 1, 0);
       }},
      {"reverse lookup", [] {
         uint32_t address = htonl(INADDR_LOOPBACK);
         char name[256];
         ZRGetHostName(&address, name, sizeof name);
       }},
      {"run-time host lookup", [] {
         uint32_t address = 0;
         ZRGetHostByName4("localhost", &address, nullptr, 0, 0);
       }},
      {"child process wait", [] {
         ChildProcess child;
         ASSERT_TRUE(child.Start({"/bin/true"}, ""));
         int code = -1;
         EXPECT_TRUE(child.Wait(30000, &code));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    std::string held = FaultsOf(c.wait, true);
    EXPECT_NE(("\n" + held).find(std::string("\n") + c.point + "\n"), std::string::npos) << held;
    EXPECT_EQ(FaultsOf(c.wait, false), "");
  }
}

// Each file lock of the suite is noted while it is held, so that a wait
// under it is a fault: a lock taken and not noted would go unchecked.
TEST_F(LockWaitReports, EachFileLockOfTheSuiteIsNotedWhileHeld) {
  std::string dir = zr::test::MakeTempDir("locknoted");
  std::string inbox = dir + "/bob/INBOX";
  ASSERT_TRUE(MakeDirs(inbox));
  ASSERT_TRUE(zr::test::WriteFile(inbox + "/20261214000000000000001.in", "Subject: x\r\n\r\nbody\r\n"));
  ZRFactsStore facts;
  facts.Put({}, {"(e)", "(s)", "F"});
  ZRFactsStore::Buffer text;
  facts.Serialize(1765000001, 1, 0, 0, &text);
  ASSERT_TRUE(zr::test::WriteFile(dir + "/facts", std::string(text.View())));
  struct Case {
    const char* lock;  // the name its hold is noted by
    std::function<void()> take;
  };
  const std::vector<Case> cases = {
      {"counter file lock", [&] {
         char number[64];
         ZRGetUniqueNumber(number, sizeof number, (dir + "/Count.dat").c_str());
       }},
      {"facts file lock", [&] {
         ZRFactsStore store;
         int64_t seconds = 0, nanoseconds = 0;
         store.Load(dir + "/facts", 0, &seconds, &nanoseconds);
       }},
      {"recent claims file lock", [&] { ZRMailStore::ClaimRecent(inbox, 5, 1); }},
      // A folder's first look: its state lock and its listing file's.
      {"folder state lock", [&] { ZRFolderState::Current(inbox); }},
      {"listing file lock", [&] {
         std::string other = dir + "/carol/INBOX";
         ASSERT_TRUE(MakeDirs(other));
         ASSERT_TRUE(zr::test::WriteFile(other + "/20261214000000000000001.in", "Subject: x\r\n\r\nbody\r\n"));
         ZRFolderState::Current(other);
       }},
  };
  SetSuiteLocksKept(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    TakeSuiteLocksKept();
    c.take();
    std::string kept = TakeSuiteLocksKept();
    EXPECT_NE(("\n" + kept).find(std::string("\n") + c.lock + "\n"), std::string::npos) << kept;
    EXPECT_EQ(SuiteLocksHeld(), 0);
  }
  SetSuiteLocksKept(false);
}

}  // namespace
