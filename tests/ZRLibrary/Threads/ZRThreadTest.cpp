#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "ZRKernelObjects.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRThread.h"

namespace {

// A gate a thread body waits at until the test opens it.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return open; });
  }
};

std::atomic<int> g_destroyed{0};

class QuickThread : public ZRThread {
 public:
  explicit QuickThread(bool autoDelete) : ZRThread(nullptr, autoDelete) {}
  ~QuickThread() override { ++g_destroyed; }
  uint32_t OverridableExecution() override {
    ran = true;
    heapOk = GetHeap().Alloc(100) != nullptr;
    return 5;
  }
  std::atomic<bool> ran{false};
  std::atomic<bool> heapOk{false};
};

class GatedThread : public ZRThread {
 public:
  uint32_t OverridableExecution() override {
    latch.Wait();
    return 0;
  }
  // The third call opens the gate and waits for the thread's end, so the
  // next step of the wait finds it ended however slowly the thread runs.
  void OverridableTimeOut() override {
    if (++timeOuts != 3) return;
    latch.Open();
    ended = zr::sys::WaitThread(GetThreadRef(), -1) == zr::sys::kWaitObject0;
  }
  Latch latch;
  std::atomic<int> timeOuts{0};
  std::atomic<bool> ended{false};
};

class SelfStopper : public ZRThread {
 public:
  uint32_t OverridableExecution() override {
    Terminate(0);  // from the thread itself: nothing happens
    survived = GetThreadHandle() != nullptr;
    CrtTerminate(0);
    afterExit = true;  // never reached
    return 0;
  }
  std::atomic<bool> survived{false};
  std::atomic<bool> afterExit{false};
};

// Blocks in recv until its stop hook shuts the socket down.
class ReceivingThread : public ZRThread {
 public:
  ReceivingThread() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~ReceivingThread() override {
    close(fds[0]);
    close(fds[1]);
  }
  uint32_t OverridableExecution() override {
    char c;
    while (!IsStopRequested() && recv(fds[0], &c, 1, 0) > 0) {
    }
    return 0;
  }
  void RequestStop() override { shutdown(fds[0], SHUT_RDWR); }
  int fds[2];
};

}  // namespace

TEST(ZRThread, AutoDeleteThreadIsGoneAfterItsWork) {
  int before = g_destroyed;
  auto* t = new QuickThread(true);
  ZRThreadHandle h = t->CreateRunning();
  ASSERT_NE(h, nullptr);
  // The object may be gone already; wait on the control block instead.
  int64_t until = zr::sys::MonotonicMs() + 5000;
  while (g_destroyed == before && zr::sys::MonotonicMs() < until) usleep(1000);
  EXPECT_EQ(g_destroyed, before + 1);
}

TEST(ZRThread, OwnedThreadRunsOnceAndKeepsItsObject) {
  QuickThread t(false);
  EXPECT_EQ(t.Wait(1000), 0u);  // never started: at once
  EXPECT_EQ(t.WaitInfinite(1000), zr::sys::kWaitObject0);
  EXPECT_EQ(t.GetThreadHandle(), nullptr);
  ASSERT_NE(t.CreateSuspended(), nullptr);
  EXPECT_EQ(t.CreateRunning(), nullptr);  // one thread per object
  EXPECT_GT(t.GetThreadId(), 0);
  EXPECT_EQ(t.Wait(50), zr::sys::kWaitTimeout);
  EXPECT_FALSE(t.ran);
  EXPECT_EQ(t.Suspend(), 0u);
  EXPECT_EQ(t.Resume(), 1u);
  EXPECT_EQ(t.Wait(5000), zr::sys::kWaitObject0);
  EXPECT_TRUE(t.ran);
  EXPECT_TRUE(t.heapOk);
  EXPECT_EQ(zr::sys::ThreadExitCode(t.GetThreadRef()), 5);
  EXPECT_GT(t.GetStartTime(), 0);
  EXPECT_EQ(t.GetActivityTime(), t.GetStartTime());
  EXPECT_EQ(t.GetDataCOMInstance(), nullptr);
  EXPECT_EQ(t.GetDataCOMHandler(), nullptr);
  EXPECT_FALSE(t.GetAutodelete());
}

TEST(ZRThread, WaitInfiniteCallsTheTimeOutHookPerStep) {
  GatedThread t;
  ASSERT_NE(t.CreateRunning(), nullptr);
  // Each step that times out calls the hook once; the step after the one
  // whose hook saw the thread end returns.
  EXPECT_EQ(t.WaitInfinite(20), zr::sys::kWaitObject0);
  EXPECT_TRUE(t.ended);
  EXPECT_EQ(t.timeOuts, 3);
  EXPECT_EQ(t.WaitInfinite(20), zr::sys::kWaitObject0);  // ended: no further step
  EXPECT_EQ(t.timeOuts, 3);
}

TEST(ZRThread, TerminateFromItselfDoesNothingCrtTerminateEndsIt) {
  SelfStopper t;
  ASSERT_NE(t.CreateSuspended(), nullptr);
  zr::sys::ThreadRef ref = t.GetThreadRef();
  EXPECT_EQ(t.Resume(), 1u);
  EXPECT_EQ(zr::sys::WaitThread(ref, 5000), zr::sys::kWaitObject0);
  EXPECT_TRUE(t.survived);
  EXPECT_FALSE(t.afterExit);
  EXPECT_EQ(t.GetThreadHandle(), nullptr);
}

TEST(ZRThread, CooperativeStopEndsAThreadBlockedInRecv) {
  ReceivingThread t;
  ASSERT_NE(t.CreateRunning(), nullptr);
  zr::sys::ThreadRef ref = t.GetThreadRef();
  usleep(20000);
  EXPECT_EQ(zr::sys::WaitThread(ref, 0), zr::sys::kWaitTimeout);
  // Terminate waits up to its bound and leaves a thread that did not stop
  // running: one that ended was stopped, not waited out.
  t.Terminate(0);
  EXPECT_TRUE(zr::sys::ThreadEnded(ref));
  EXPECT_EQ(t.GetThreadHandle(), nullptr);

  // The base body sleeps 60 s and ends at once on a stop.
  ZRThread sleeper;
  ASSERT_NE(sleeper.CreateRunning(), nullptr);
  zr::sys::ThreadRef sleeping = sleeper.GetThreadRef();
  sleeper.Terminate(0);
  EXPECT_TRUE(zr::sys::ThreadEnded(sleeping));
}

TEST(ZRThread, RestartProgramStartsTheModuleDetached) {
  std::string record = zr::test::MakeTempDir("restart") + "/argv.txt";
  setenv("ZR_RECORDER_FILE", record.c_str(), 1);
  ZRThread::SetRestartModule(zr::test::HelperPath("zrprocess_recorder").c_str());
  EXPECT_GT(ZRThread::RestartProgram(), 32);
  int64_t until = zr::sys::MonotonicMs() + 5000;
  while (access(record.c_str(), F_OK) != 0 && zr::sys::MonotonicMs() < until) usleep(5000);
  std::string text = zr::test::ReadFile(record);
  EXPECT_NE(text.find("arg=-restart\narg=-automatic\n"), std::string::npos) << text;
  ZRThread::SetRestartModule("/nonexistent/program");
  EXPECT_EQ(ZRThread::RestartProgram(), 0);
  ZRThread::SetRestartModule("");
  unsetenv("ZR_RECORDER_FILE");
}
