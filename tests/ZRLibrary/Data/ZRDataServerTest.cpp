// The RPC over its real socket: the server in this process on a recording
// target, the process's client pool in front of it, and raw peers that
// misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRDailyLog.h"
#include "ZRDataActivation.h"
#include "ZRDataClient.h"
#include "ZRDataProxy.h"
#include "ZRDataServer.h"
#include "ZRDataTestSupport.h"
#include "ZRDataWire.h"
#include "ZRFileSys.h"
#include "ZRLocalSocket.h"
#include "ZRNetSys.h"
#include "ZRSafeArray.h"
#include "ZRServiceHost.h"
#include "ZRSys.h"

using zr::test::EchoTarget;

namespace {

using Clock = std::chrono::steady_clock;

// A target whose GetCount takes as long as asked.
struct SlowTarget : EchoTarget {
  std::atomic<int> sleepMs{0};
  std::atomic<int> inside{0};  // calls being served now
  HRESULT GetCount(BSTR, int32_t* pCount) override {
    ++calls;
    ++inside;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs.load()));
    --inside;
    if (pCount) *pCount = 1;
    return S_OK;
  }
};

struct Served {
  SlowTarget target;
  ZRDataServer server{target};
  Served() {
    zr::sys::MakeSharedFolder(zr::sys::RunDir());
    EXPECT_TRUE(server.Start(ZRDataActivation::SocketPath()));
  }
  ~Served() { server.Stop(); }
};

// A raw connection that has said hello.
int Greeted() {
  int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  if (fd < 0) return -1;
  std::string hello = ZRDataWire::HelloFrame();
  char answer[9];  // the welcome: length, kind, status
  if (!zr::sys::SendAll(fd, hello.data(), hello.size()) || !zr::sys::ReceiveAll(fd, answer, sizeof answer)) {
    zr::sys::CloseFd(fd);
    return -1;
  }
  return fd;
}

std::string GetCountFrame() {
  ZRDataWriter w(ZRDataWire::kCall);
  w.Put(uint16_t(19));
  w.Put(std::string_view("Domain Names"));
  w.Put(uint8_t(1));
  w.Put(int32_t(0));
  return w.Finish();
}

HRESULT CountThroughPool(int32_t* count) {
  ZRDataProxy proxy(&ZRDataClient::Instance());
  ZRBstr name("Domain Names");
  return proxy.GetCount(name.GetBstr(), count);
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(ZRDataServer, CallsCrossTheSocketFromManyThreadsOnFewConnections) {
  Served served;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        int32_t count = 0;
        if (CountThroughPool(&count) != S_OK || count != 1) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(served.target.calls.load(), 8 * 300);
  EXPECT_LE(ZRDataClient::Instance().OpenConnections(), size_t(8)) << "a pool, not a socket per call";
  EXPECT_GE(ZRDataClient::Instance().OpenConnections(), size_t(1));
}

TEST(ZRDataServer, ACallOfMegabytesCrossesWhole) {
  Served served;
  // 3 MiB of texts out, an answer of many reads back.
  SAFEARRAY* cells = SafeArrayCreateVector(1024);
  for (uint32_t i = 0; i < cells->cElements; ++i)
    ZRSafeArrayPutText(cells, int32_t(i), std::string(3072, char('a' + i % 26)));
  ZRGenericItemDataIDL record{};
  record.m_Property.vt = VT_ARRAY;
  record.m_Property.parray = cells;
  ZRDataProxy proxy(&ZRDataClient::Instance());
  ZRBstr set("x"), name("y");
  int32_t found = 0;
  ASSERT_EQ(proxy.FindI(&found, set.GetBstr(), 0, name.GetBstr(), &record), S_OK);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(ZRBstrView(cells->pvData[0]), "cell0");
  EXPECT_EQ(ZRBstrView(cells->pvData[1023]), "cell1023");
  int32_t count = 0;
  EXPECT_EQ(CountThroughPool(&count), S_OK) << "the connection goes on after a big frame";
  SafeArrayDestroy(cells);
}

TEST(ZRDataServer, SlowPeersAndLongCallsHoldOnlyTheirOwnConnection) {
  Served served;
  // One peer sits on half a frame, another sends calls and never reads.
  int half = Greeted();
  ASSERT_GE(half, 0);
  std::string frame = GetCountFrame();
  ASSERT_TRUE(zr::sys::SendAll(half, frame.data(), frame.size() / 2));
  int deaf = Greeted();
  ASSERT_GE(deaf, 0);
  zr::sys::SetNonBlocking(deaf, true);
  for (int i = 0; i < 20000; ++i)
    if (zr::sys::SendSome(deaf, frame.data(), frame.size()) <= 0) break;
  // A third runs a long call.
  served.target.sleepMs = 3000;
  std::thread longCall([] {
    int32_t count = 0;
    CountThroughPool(&count);
  });
  ASSERT_TRUE(zr::test::Eventually([&] { return served.target.inside.load() == 1; }));
  served.target.sleepMs = 0;
  int32_t count = 0;
  EXPECT_EQ(CountThroughPool(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(served.target.inside.load(), 1) << "answered beside the long call, not after it";
  longCall.join();
  zr::sys::CloseFd(half);
  zr::sys::CloseFd(deaf);
}

TEST(ZRDataServer, PeersStalledMidFrameOrOnTheirRepliesAreClosedAndStopWakesEveryConnection) {
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  SlowTarget target;
  std::string frame = GetCountFrame();
  // Sends calls and never reads their replies, until the server stops
  // taking calls (its replies have filled the way back).
  auto flood = [&frame](int fd) {
    zr::sys::SetNonBlocking(fd, true);
    for (auto start = Clock::now(); MsSince(start) < 5000;) {
      if (zr::sys::SendSome(fd, frame.data(), frame.size()) > 0) continue;
      pollfd room = {fd, POLLOUT, 0};
      if (errno != EAGAIN || zr::sys::PollFds(&room, 1, 200) <= 0) break;
    }
  };
  {
    ZRDataServer server(target, 300);
    ASSERT_TRUE(server.Start(ZRDataActivation::SocketPath()));
    int idle = Greeted(), half = Greeted(), deaf = Greeted();
    ASSERT_TRUE(idle >= 0 && half >= 0 && deaf >= 0);
    ASSERT_TRUE(zr::sys::SendAll(half, frame.data(), frame.size() / 2));
    auto start = Clock::now();
    flood(deaf);
    zr::sys::SetReceiveTimeOut(half, 5000);
    char byte;
    EXPECT_FALSE(zr::sys::ReceiveAll(half, &byte, 1));
    EXPECT_EQ(errno, 0) << "closed by the server, not timed out here";
    EXPECT_GE(MsSince(start), 250) << "half a frame has its time";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // replies unread beyond the stall time
    zr::sys::SetNonBlocking(deaf, false);
    zr::sys::SetReceiveTimeOut(deaf, 5000);
    char replies[4096];
    ssize_t n;
    while ((n = zr::sys::ReceiveSome(deaf, replies, sizeof replies)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "closed once its replies stalled, errno " << errno;
    // A connection between calls waits as long as its client likes.
    char reply[64];
    ASSERT_TRUE(zr::sys::SendAll(idle, frame.data(), frame.size()));
    EXPECT_GT(zr::sys::ReceiveSome(idle, reply, sizeof reply), 0);
    for (int fd : {idle, half, deaf}) zr::sys::CloseFd(fd);
  }
  ZRDataServer server(target);
  ASSERT_TRUE(server.Start(ZRDataActivation::SocketPath()));
  int half = Greeted(), deaf = Greeted();
  ASSERT_TRUE(half >= 0 && deaf >= 0);
  ASSERT_TRUE(zr::sys::SendAll(half, frame.data(), frame.size() / 2));
  flood(deaf);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  server.Stop();
  // Before the stall time would have ended their waits.
  EXPECT_LT(MsSince(start), ZRDataServer::kStallMs / 2) << "threads blocked on their peers woke up";
  EXPECT_EQ(server.Connections(), 0u);
  zr::sys::CloseFd(half);
  zr::sys::CloseFd(deaf);
}

// The head of a frame whose body is to be bytes long (native order, as
// the wire has it).
std::string FrameHead(uint32_t bytes) { return std::string(reinterpret_cast<const char*>(&bytes), 4); }

// True once the server closed fd (its end reads as ended or reset),
// within ms.
bool ClosedByServer(int fd, int ms) {
  zr::sys::SetReceiveTimeOut(fd, ms);
  char byte;
  ssize_t n = zr::sys::ReceiveSome(fd, &byte, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A frame trickled one byte at a time, each well within the stall time:
// the frame as a whole has the stall time, and its connection is closed
// once it ran out; the others are served all the while.
TEST(ZRDataServer, AFrameTrickledInIsClosedWhenItsWholeTimeRanOut) {
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  SlowTarget target;
  const int stallMs = 400;
  ZRDataServer server(target, stallMs);
  ASSERT_TRUE(server.Start(ZRDataActivation::SocketPath()));
  int trickle = Greeted(), other = Greeted();
  ASSERT_TRUE(trickle >= 0 && other >= 0);
  std::string head = FrameHead(4096);
  ASSERT_TRUE(zr::sys::SendAll(trickle, head.data(), head.size()));
  auto start = Clock::now();
  bool closed = false;
  std::string frame = GetCountFrame();
  char reply[64];
  // 100 ms a byte: ten times the stall time would pass before the frame
  // is whole.
  while (!closed && MsSince(start) < 10 * stallMs) {
    ASSERT_TRUE(zr::sys::SendAll(other, frame.data(), frame.size()));
    EXPECT_GT(zr::sys::ReceiveSome(other, reply, sizeof reply), 0) << "the others are served";
    if (!zr::sys::SendAll(trickle, "x", 1)) break;
    closed = ClosedByServer(trickle, 100);
  }
  EXPECT_TRUE(closed || !zr::sys::SendAll(trickle, "x", 1)) << "still open after " << MsSince(start) << " ms";
  EXPECT_GE(MsSince(start), stallMs - 100);
  EXPECT_LT(MsSince(start), 4 * stallMs);
  zr::sys::CloseFd(trickle);
  zr::sys::CloseFd(other);
}

// Clients that leave big frames nearly whole: together they hold no more
// than the budget (a client past it is refused and closed), a normal
// client is served all the while, and once they leave nothing is held.
TEST(ZRDataServer, FramesLeftHalfSentHoldNoMoreThanTheBudget) {
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  SlowTarget target;
  const size_t budget = size_t(8) << 20;
  const size_t body = size_t(3) << 20;
  ZRDataServer server(target, ZRDataServer::kStallMs, budget);
  ASSERT_TRUE(server.Start(ZRDataActivation::SocketPath()));
  struct Sender {
    int fd;
    size_t sent = 0;
    bool closed = false;
  };
  std::vector<Sender> senders;
  for (int i = 0; i < 8; ++i) {
    int fd = Greeted();
    ASSERT_GE(fd, 0);
    std::string head = FrameHead(uint32_t(body));
    ASSERT_TRUE(zr::sys::SendAll(fd, head.data(), head.size()));
    zr::sys::SetNonBlocking(fd, true);
    senders.push_back({fd});
  }
  // Every client sends all of its frame but the last byte, until the
  // server closed it.
  std::string chunk(65536, 'x');
  size_t maxPending = 0;
  for (auto start = Clock::now(); MsSince(start) < 20000;) {
    bool busy = false;
    for (Sender& s : senders) {
      if (s.closed || s.sent == body - 1) continue;
      busy = true;
      ssize_t n = zr::sys::SendSome(s.fd, chunk.data(), std::min(chunk.size(), body - 1 - s.sent));
      if (n > 0) s.sent += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) s.closed = true;
    }
    maxPending = std::max(maxPending, server.PendingBytes());
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int closed = 0, held = 0;
  for (Sender& s : senders) {
    if (!s.closed) s.closed = ClosedByServer(s.fd, 100);
    closed += s.closed;
    held += !s.closed && s.sent == body - 1;
  }
  // Which ones the budget takes depends on how their bytes came in.
  EXPECT_GT(closed, 0) << "a client past the budget is refused";
  EXPECT_EQ(closed + held, 8) << "each one is held whole or closed";
  EXPECT_LE(maxPending, budget);
  EXPECT_LE(server.PendingBytes(), budget);
  int normal = Greeted();
  ASSERT_GE(normal, 0);
  std::string frame = GetCountFrame();
  char reply[64];
  ASSERT_TRUE(zr::sys::SendAll(normal, frame.data(), frame.size()));
  EXPECT_GT(zr::sys::ReceiveSome(normal, reply, sizeof reply), 0) << "a normal client is served";
  for (Sender& s : senders) zr::sys::CloseFd(s.fd);
  for (auto start = Clock::now(); server.PendingBytes() != 0 && MsSince(start) < 5000;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.PendingBytes(), 0u) << "nothing stays held once they left";
  zr::sys::CloseFd(normal);
}

TEST(ZRDataServer, ABadFrameClosesOnlyItsConnection) {
  Served served;
  int bad = Greeted();
  ASSERT_GE(bad, 0);
  uint32_t huge = ZRDataWire::kMaxFrame + 1;
  ASSERT_TRUE(zr::sys::SendAll(bad, &huge, sizeof huge));
  char byte;
  EXPECT_FALSE(zr::sys::ReceiveAll(bad, &byte, 1)) << "closed";
  zr::sys::CloseFd(bad);
  // A call before the hello is just as bad.
  int rude = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  std::string frame = GetCountFrame();
  ASSERT_TRUE(zr::sys::SendAll(rude, frame.data(), frame.size()));
  EXPECT_FALSE(zr::sys::ReceiveAll(rude, &byte, 1));
  zr::sys::CloseFd(rude);
  int32_t count = 0;
  EXPECT_EQ(CountThroughPool(&count), S_OK);
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "DTT: Bad Frame"));
  EXPECT_EQ(served.target.calls.load(), 1);
}

TEST(ZRDataServer, AnotherInterfaceIsRefused) {
  Served served;
  int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  std::string hello = ZRDataWire::HelloFrame(1, "IDispatch");
  ASSERT_TRUE(zr::sys::SendAll(fd, hello.data(), hello.size()));
  char frame[9];
  ASSERT_TRUE(zr::sys::ReceiveAll(fd, frame, sizeof frame));
  HRESULT status = 0;
  ASSERT_TRUE(ZRDataWire::ReadWelcome(std::string_view(frame + 4, 5), &status));
  EXPECT_EQ(status, E_NOINTERFACE);
  char byte;
  EXPECT_FALSE(zr::sys::ReceiveAll(fd, &byte, 1));
  zr::sys::CloseFd(fd);
}

TEST(ZRDataServer, OnlyTheSuitesPeersAreServed) {
  const uid_t own = zr::sys::ProcessUser();
  const gid_t suite = zr::sys::SuiteGroup();
  const uid_t other = own == 65534 ? 65533 : 65534;
  const gid_t otherGroup = suite == 65534 ? 65533 : 65534;
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool allowed;
    const char* what;
  } cases[] = {
      {0, otherGroup, {}, true, "root"},
      {own, suite, {}, true, "the suite's user in its group"},
      {own, otherGroup, {suite}, true, "the suite's user, the group supplementary"},
      {own, otherGroup, {}, own == 0, "the suite's user outside its group (root aside)"},
      {other, suite, {}, false, "another user in the suite's group"},
      {other, otherGroup, {suite}, false, "another user, the group supplementary"},
      {other, otherGroup, {}, false, "a stranger"},
  };
  for (const Case& c : cases) {
    zr::sys::PeerIdentity peer;
    peer.uid = c.uid;
    peer.gid = c.gid;
    peer.groups = c.groups;
    EXPECT_EQ(ZRDataServer::PeerAllowed(peer), c.allowed) << c.what;
  }

  if (geteuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
  Served served;
  // Open the way to the socket, so that the server's own check decides
  // (for others and for the group: the peer may be in the suite's).
  std::string path = ZRDataActivation::SocketPath();
  for (std::string folder = zr::sys::RunDir(); folder.size() > 1; folder = folder.substr(0, folder.rfind('/'))) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) chmod(folder.c_str(), (st.st_mode & 07777) | 0011);
    if (folder == "/tmp") break;
  }
  chmod(path.c_str(), 0666);
  // Another user, even with the suite's group, is no peer of the suite.
  std::string group = "--regid=" + std::to_string(unsigned(suite));
  int code = zr::test::Run({"/usr/bin/setpriv", "--reuid=65534", group, "--clear-groups",
                            zr::test::HelperPath("zrdata_peer"), path});
  EXPECT_EQ(code, 10) << "E_ACCESSDENIED";
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "DTT: Connection Refused - Uid 65534"));
  EXPECT_EQ(served.target.calls.load(), 0);
  EXPECT_EQ(zr::test::Run({zr::test::HelperPath("zrdata_peer"), path}), 0) << "root is served";
}

TEST(ZRDataServer, WaitEndsAfterTheIdleTimeWithoutConnections) {
  Served served;
  int fd = Greeted();
  ASSERT_GE(fd, 0);
  auto start = Clock::now();
  std::thread closer([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    zr::sys::CloseFd(fd);
  });
  EXPECT_TRUE(served.server.Wait(300));
  closer.join();
  EXPECT_GE(MsSince(start), 750) << "idle counts from the last close";
  served.server.Stop();
  EXPECT_FALSE(served.server.Wait(300)) << "stopped, not idle";
  EXPECT_NE(access(ZRDataActivation::SocketPath().c_str(), F_OK), 0) << "the socket file goes with the server";
}

TEST(ZRDataClient, ActivationFailuresAreStatuses) {
  ZRDataClient::SetActivationWait(500);
  ZRDataActivation::Remove();  // a record an earlier test of this process wrote
  int32_t count = 0;
  EXPECT_EQ(CountThroughPool(&count), REGDB_E_CLASSNOTREG) << "no record, no server";
  ASSERT_TRUE(ZRDataActivation::Write(zr::test::TempRoot() + "/no-such-server", ""));
  EXPECT_EQ(CountThroughPool(&count), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(ZRDataClient::Instance().OpenConnections(), size_t(0));
}

namespace {

// A server in its own process, ready when its socket answers.
pid_t StartServerProcess() {
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  pid_t pid = zr::test::Spawn({zr::test::HelperPath("zrdata_server"), ZRDataActivation::SocketPath()});
  for (int i = 0; i < 500; ++i) {
    int fd = Greeted();
    if (fd >= 0) {
      zr::sys::CloseFd(fd);
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Waits until every thread of the process is stopped: kill returns before
// a SIGSTOP has stopped them all, and a thread not yet stopped may still
// answer a call. False when that did not come within timeoutMs.
bool WaitStopped(pid_t pid, int timeoutMs) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    bool all = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The state follows the name in parentheses: "pid (name) T ...".
      size_t close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') all = false;
    }
    if (!ec && all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

HRESULT CountOf(const char* dataSet) {
  ZRDataProxy proxy(&ZRDataClient::Instance());
  ZRBstr name(dataSet);
  int32_t count = 0;
  return proxy.GetCount(name.GetBstr(), &count);
}

// CountOf("quick") until the server answers it (ten seconds at the most, a
// look every tenth): S_OK, or the last failure.
HRESULT CountOnceAnswered() {
  HRESULT status = E_FAIL;
  for (int i = 0; i < 100 && status != S_OK; ++i) {
    status = CountOf("quick");
    if (status != S_OK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

}  // namespace

TEST(ZRDataClient, AServerThatDiesFailsTheCallInFlightOnly) {
  pid_t first = StartServerProcess();
  ASSERT_GT(first, 0);
  ASSERT_EQ(CountOf("quick"), S_OK);
  // Several idle connections to the same server.
  std::vector<std::thread> warm;
  for (int i = 0; i < 4; ++i) warm.emplace_back([] { CountOf("quick"); });
  for (auto& t : warm) t.join();
  std::atomic<HRESULT> inFlight{S_OK};
  std::thread call([&] { inFlight = CountOf("slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(first, SIGKILL);
  zr::test::WaitChild(first, 5000);
  call.join();
  EXPECT_EQ(inFlight.load(), RPC_S_CALL_FAILED_HR) << "the call in flight fails, and is not repeated";
  pid_t second = StartServerProcess();
  ASSERT_GT(second, 0);
  EXPECT_EQ(CountOf("quick"), S_OK) << "no stale connection of the dead server is used";
  kill(second, SIGKILL);
  zr::test::WaitChild(second, 5000);
}

TEST(ZRDataClient, IdleConnectionsToAServerThatEndedDoNotFailTheNextCall) {
  pid_t first = StartServerProcess();
  ASSERT_GT(first, 0);
  std::vector<std::thread> warm;
  for (int i = 0; i < 4; ++i) warm.emplace_back([] { CountOf("quick"); });
  for (auto& t : warm) t.join();
  ASSERT_GE(ZRDataClient::Instance().OpenConnections(), size_t(1));
  kill(first, SIGKILL);
  zr::test::WaitChild(first, 5000);
  pid_t second = StartServerProcess();
  ASSERT_GT(second, 0);
  EXPECT_EQ(CountOf("quick"), S_OK) << "a call the dead server never got goes on a new connection";
  EXPECT_EQ(CountOf("quick"), S_OK);
  kill(second, SIGKILL);
  zr::test::WaitChild(second, 5000);
  ZRDataClient::Instance().CloseIdle();
}

TEST(ZRDataClient, AStoppedServerFailsABoundedCallThenEveryCallAtOnceUntilItAnswersAgain) {
  pid_t pid = StartServerProcess();
  ASSERT_GT(pid, 0);
  // A record that names no program: a client that took the stopped server
  // for none would try to start another and fail otherwise.
  ASSERT_TRUE(ZRDataActivation::Write(zr::test::TempRoot() + "/no-such-server", ""));
  ZRDataClient& client = ZRDataClient::Instance();
  constexpr int64_t kBound = 2000;
  client.SetCallBound(kBound);
  ASSERT_EQ(CountOf("quick"), S_OK);
  kill(pid, SIGSTOP);
  EXPECT_TRUE(WaitStopped(pid, 10000)) << "every thread of the server stops";
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  // The stopped server answers nothing: a call that returns while it is
  // stopped was ended by its bound (it ran at least that long).
  auto start = Clock::now();
  EXPECT_EQ(CountOf("quick"), RPC_E_TIMEOUT) << "bounded, and never a second server";
  const int64_t bounded = MsSince(start);
  EXPECT_GE(bounded, kBound);
  EXPECT_TRUE(client.Silent());
  // A new connection to the silent server, while it is known silent: at
  // once, measured against the bounded wait of the same server just now.
  client.CloseIdle();
  start = Clock::now();
  EXPECT_EQ(CountOf("quick"), RPC_E_TIMEOUT);
  const int64_t atOnce = MsSince(start);
  EXPECT_LT(atOnce, bounded / 4) << "a known-silent server is not waited for again";
  EXPECT_EQ(ZRDataClient::ThreadBreaks(), breaks + 2) << "a session learns of both failures";
  kill(pid, SIGCONT);
  HRESULT status = CountOnceAnswered();
  EXPECT_EQ(status, S_OK);
  EXPECT_FALSE(client.Silent());
  client.SetCallBound(0);
  kill(pid, SIGKILL);
  zr::test::WaitChild(pid, 5000);
  client.CloseIdle();
  ZRDataActivation::Remove();
}

// The silent server goes away (killed while stopped) and nobody listens:
// the next look lets the call start a server, as a first call would,
// instead of failing every call for as long as the client runs.
TEST(ZRDataClient, AfterTheSilentServerWentACallStartsANewOne) {
  pid_t pid = StartServerProcess();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ZRDataActivation::Write(zr::test::HelperPath("zrdata_server"), ""));
  ZRDataClient& client = ZRDataClient::Instance();
  client.SetCallBound(1000);
  ASSERT_EQ(CountOf("quick"), S_OK);
  kill(pid, SIGSTOP);
  ASSERT_TRUE(WaitStopped(pid, 10000));
  EXPECT_EQ(CountOf("quick"), RPC_E_TIMEOUT);
  EXPECT_TRUE(client.Silent());
  kill(pid, SIGKILL);
  zr::test::WaitChild(pid, 5000);
  client.CloseIdle();
  HRESULT status = CountOnceAnswered();
  EXPECT_EQ(status, S_OK) << "a new server was started";
  EXPECT_FALSE(client.Silent());
  client.SetCallBound(0);
  client.CloseIdle();
  // The started one, found by the socket it answers on.
  pid_t started = 0;
  if (int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath()); fd >= 0) {
    zr::sys::PeerIdentity peer;
    if (zr::sys::LocalPeer(fd, &peer)) started = peer.pid;
    zr::sys::CloseFd(fd);
  }
  EXPECT_NE(started, pid);
  if (started > 0) {
    kill(started, SIGKILL);
    for (int i = 0; i < 250 && zr::sys::ProcessStartTime(started) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ZRDataActivation::Remove();
}

// A window's thread with the server stopped: a call made where the window
// must not serve its events (a paint) fails once the quiet wait is over,
// before its bound, and leaves the call beside to run into it; one made
// then fails at once, as does one made while the waiter serves events;
// only a call made outside both has the waiter serve events, and it ends
// after the call beside ended. The window's thread learns of each failure;
// the server, once it runs again, answers the window's calls, also when
// the waiter returns before the call ends.
TEST(ZRDataClient, AWindowsCallRunsBesideItAndAPaintNeverWaitsOnIt) {
  pid_t pid = StartServerProcess();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ZRDataActivation::Write(zr::test::TempRoot() + "/no-such-server", ""));
  ZRDataClient& client = ZRDataClient::Instance();
  client.SetCallBound(3000);
  int served = 0;
  HRESULT nested = S_OK;
  bool waitsInside = false;
  client.SetWindowWaiter([&](const std::function<bool()>& done) {
    if (served++ == 0) {
      waitsInside = ZRDataClient::WindowWaits();
      nested = CountOf("quick");
    }
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(CountOf("quick"), S_OK);
  kill(pid, SIGSTOP);
  ASSERT_TRUE(WaitStopped(pid, 10000));
  served = 0;
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  uint64_t serverBreaks = client.Breaks();
  {
    ZRDataClient::NoWindowWait painting;
    auto start = Clock::now();
    EXPECT_EQ(CountOf("quick"), RPC_E_TIMEOUT);
    EXPECT_GE(MsSince(start), ZRDataClient::kQuietWaitMs);
    EXPECT_EQ(CountOf("quick"), RPC_E_TIMEOUT) << "the thread beside is still busy";
    EXPECT_FALSE(client.Silent()) << "both ended before the bound of the one beside";
    EXPECT_EQ(client.Breaks(), serverBreaks) << "the one beside has not failed yet";
  }
  EXPECT_EQ(served, 0) << "no event was served in a paint";
  EXPECT_EQ(ZRDataClient::ThreadBreaks(), breaks + 2);
  EXPECT_EQ(CountOf("quick"), RPC_E_TIMEOUT);
  EXPECT_EQ(served, 1);
  EXPECT_TRUE(waitsInside);
  EXPECT_EQ(nested, RPC_E_TIMEOUT) << "a call made while events are served fails at once";
  EXPECT_TRUE(client.Silent()) << "the waiter served events until the call beside ran into its bound";
  EXPECT_EQ(ZRDataClient::ThreadBreaks(), breaks + 4);
  kill(pid, SIGCONT);
  HRESULT status = CountOnceAnswered();
  EXPECT_EQ(status, S_OK);
  // A waiter that ends before the call (a program told to end ends its
  // event loops): the call's own answer still comes back, once it came.
  client.SetWindowWaiter([](const std::function<bool()>&) {});
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitStopped(pid, 10000));
  std::thread resume([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ZRDataClient::kQuietWaitMs));
    kill(pid, SIGCONT);
  });
  EXPECT_EQ(CountOf("quick"), S_OK);
  resume.join();
  client.SetWindowWaiter(nullptr);
  client.SetCallBound(0);
  kill(pid, SIGKILL);
  zr::test::WaitChild(pid, 5000);
  client.CloseIdle();
  ZRDataActivation::Remove();
}

TEST(ZRCOMClient, ErrorsAreLoggedInOneForm) {
  zr::test::DailyLogMark before;  // what earlier tests in this process logged stays out
  ZRCOMClient::ReportError("ZRFriendKeywords::Check", 42, S_FALSE);
  ZRCOMClient::ReportError("ZRGenericHandler::FindI", 7, REGDB_E_CLASSNOTREG);
  std::string log = before.Since();
  EXPECT_TRUE(zr::test::Contains(log, "CCL: COM Error In File: ZRFriendKeywords::Check - Line: 42 - Status: S_FALSE"));
  EXPECT_TRUE(zr::test::Contains(log, "CCL: COM Error In File: ZRGenericHandler::FindI - Line: 7 - Status: 0x80040154"));
  EXPECT_TRUE(zr::test::Contains(log, "CCL: COM Error Message: Class not registered"));
  size_t lines = 0;
  for (size_t at = log.find("CCL: "); at != std::string::npos; at = log.find("CCL: ", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << "one line for S_FALSE, two for a failure";
}

TEST(ZRCOMClient, WithTheSwitchOffNothingIsReached) {
  ZRDataClient::Instance().CloseIdle();  // what earlier tests in this process left
  ZRCOMClient::SetEnabled(false);
  ZRGenericHandlerContext context;
  ZRCOMClient client(&context);
  EXPECT_EQ(client.GetDataHandler(), nullptr);
  EXPECT_EQ(client.CreateLocalInterface(), nullptr);
  EXPECT_EQ(client.GetGlobalInstance(), nullptr);
  EXPECT_EQ(ZRCOMClient::CreateGlobalInstance(), S_OK);
  EXPECT_EQ(ZRDataClient::Instance().OpenConnections(), size_t(0));
}

TEST(ZRCOMClient, TheGlobalInstanceIsMadeOnceAndAFailureIsNotFinal) {
  if (!zr::test::InFreshProcess()) return;  // the first call of the process is the one tested
  ZRCOMClient::SetEnabled(true);
  ZRDataClient::SetActivationWait(300);
  EXPECT_EQ(ZRCOMClient::CreateGlobalInstance(), REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "ZRCOMClient::CreateGlobalInstance - Line: 183"));
  EXPECT_EQ(ZRCOMClient::CreateGlobalInstance(), S_OK) << "once per process";
  // The pool still opens a connection as soon as a server answers.
  Served served;
  ZRCOMClient client;
  IZRDataHandler* handler = client.GetDataHandler();
  ASSERT_NE(handler, nullptr);
  int32_t count = 0;
  ZRBstr name("x");
  EXPECT_EQ(handler->GetCount(name.GetBstr(), &count), S_OK);
  // A thread's own interface serves every context that names a thread.
  ZRCOMClient::SetThreadHandler(handler);
  ZRGenericHandlerContext named(reinterpret_cast<ZRThread*>(&client));
  ZRCOMClient other(&named);
  EXPECT_EQ(other.GetDataHandler(), handler);
  ZRCOMClient::SetThreadHandler(nullptr);
  ZRCOMClient::SetEnabled(false);
}
