#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRKernelObjects.h"
#include "ZRSys.h"
#include "ZRThreadSys.h"

using namespace zr::sys;

namespace {
std::atomic<int> g_hookRuns{0};
void CountingHook() { ++g_hookRuns; }
}  // namespace

TEST(ZRThreadSys, RunsBodyWithIdAndExitCode) {
  SetThreadStartHook(CountingHook);
  int before = g_hookRuns;
  std::atomic<pid_t> seen{0};
  ThreadRef t = StartThread([&] {
    seen = CurrentThreadId();
    return 7;
  }, false);
  ASSERT_TRUE(t);
  EXPECT_GT(ThreadId(t), 0);
  EXPECT_EQ(WaitThread(t, 5000), kWaitObject0);
  EXPECT_TRUE(ThreadEnded(t));
  EXPECT_EQ(ThreadExitCode(t), 7);
  EXPECT_EQ(seen.load(), ThreadId(t));
  EXPECT_NE(ThreadId(t), CurrentThreadId());
  EXPECT_EQ(g_hookRuns, before + 1);
  SetThreadStartHook(nullptr);
  EXPECT_EQ(WaitThread(nullptr, 1000), kWaitObject0);
}

TEST(ZRThreadSys, SuspendedThreadWaitsForResume) {
  std::atomic<bool> ran{false};
  ThreadRef t = StartThread([&] {
    ran = true;
    return 0;
  }, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(WaitThread(t, 50), kWaitTimeout);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ResumeThread(t), 1);
  EXPECT_EQ(WaitThread(t, 5000), kWaitObject0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ResumeThread(t), 0);

  // Stopped while held: the body never runs.
  ran = false;
  ThreadRef held = StartThread([&] {
    ran = true;
    return 1;
  }, true);
  RequestThreadStop(held);
  ResumeThread(held);
  EXPECT_EQ(WaitThread(held, 5000), kWaitObject0);
  EXPECT_FALSE(ran);
}

TEST(ZRThreadSys, CooperativeStopUnblocksWaitsAndIo) {
  // A stop wait returns as soon as the stop is requested.
  ThreadRef sleeper = StartThread([] { return StopWait(60000) ? 1 : 0; }, false);
  ThreadRef self;
  EXPECT_FALSE(IsCurrentThread(sleeper));
  RequestThreadStop(sleeper);
  EXPECT_TRUE(ThreadStopRequested(sleeper));
  EXPECT_EQ(WaitThread(sleeper, 2000), kWaitObject0);
  EXPECT_EQ(ThreadExitCode(sleeper), 1);

  // A thread blocked in recv ends once its owner shuts the socket down.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ThreadRef reader = StartThread([&] {
    char c;
    while (!CurrentThreadStopRequested()) {
      if (recv(fds[0], &c, 1, 0) <= 0) break;
    }
    return 0;
  }, false);
  usleep(20000);
  RequestThreadStop(reader);
  shutdown(fds[0], SHUT_RDWR);
  // Nothing else would end its recv.
  EXPECT_EQ(WaitThread(reader, 30000), kWaitObject0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ZRThreadSys, AReusedThreadStartsCleanForItsNextBody) {
  // The first body ends after its stop; the next one started right after
  // (on the same thread when it is reused) must not see that stop, must
  // count as its own current thread and must be stoppable on its own.
  ThreadRef first = StartThread([] { return StopWait(60000) ? 1 : 0; }, false);
  RequestThreadStop(first);
  ASSERT_EQ(WaitThread(first, 5000), kWaitObject0);
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> sawStop{true}, sawSelf{false}, sawFirst{true};
    std::atomic<pid_t> seen{0};
    ThreadRef next;
    std::atomic<bool> ready{false};
    next = StartThread([&] {
      while (!ready) usleep(1000);
      sawStop = CurrentThreadStopRequested();
      sawSelf = IsCurrentThread(next);
      sawFirst = IsCurrentThread(first);
      seen = CurrentThreadId();
      return StopWait(60000) ? 2 : 0;
    }, false);
    ASSERT_TRUE(next);
    ready = true;
    EXPECT_EQ(WaitThread(next, 100), kWaitTimeout);  // the old stop does not end it
    RequestThreadStop(next);
    ASSERT_EQ(WaitThread(next, 5000), kWaitObject0);
    EXPECT_EQ(ThreadExitCode(next), 2);
    EXPECT_FALSE(sawStop);
    EXPECT_TRUE(sawSelf);
    EXPECT_FALSE(sawFirst);
    EXPECT_EQ(seen.load(), ThreadId(next));
    first = next;
  }
}

// Resident pages of [from, from + bytes), page-aligned.
size_t Resident(uintptr_t from, size_t bytes) {
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t start = (from + page - 1) & ~(page - 1);
  size_t pages = (from + bytes - start) / page;
  std::vector<unsigned char> in(pages);
  if (mincore(reinterpret_cast<void*>(start), pages * page, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(ZRThreadSys, AWaitingThreadGivesBackTheStackItsBodyTouched) {
  // Each body fills 256 KB of its stack; the lower half of that stays
  // resident while the body runs and goes back once the thread waits for
  // the next body, which finds working pages there again.
  constexpr size_t kDeep = 256 * 1024;
  std::atomic<uintptr_t> low{0};
  std::atomic<size_t> whileRunning{0};
  auto body = [&] {
    volatile char deep[kDeep];
    for (size_t i = 0; i < kDeep; i += 512) deep[i] = char(i >> 9);
    int sum = 0;
    for (size_t i = 0; i < kDeep; i += 512) sum += deep[i] == char(i >> 9);
    low = reinterpret_cast<uintptr_t>(&deep[0]);
    whileRunning = Resident(low, kDeep / 2);
    return sum;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ThreadRef t = StartThread(body, false, size_t(1) << 20);
    ASSERT_TRUE(t);
    ASSERT_EQ(WaitThread(t, 5000), kWaitObject0);
    EXPECT_EQ(ThreadExitCode(t), int(kDeep / 512));
    EXPECT_GT(whileRunning.load(), 0u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Resident(low, kDeep / 2) > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Resident(low, kDeep / 2), 0u);
  }
}
