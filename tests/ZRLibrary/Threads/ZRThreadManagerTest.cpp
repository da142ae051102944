#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "ZRKernelObjects.h"
#include "ZRLibrarySettings.h"
#include "ZRSys.h"
#include "ZRThreadManager.h"

namespace {

// Sessions hold until the test releases them one by one or all together.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int tickets = 0;
  bool all = false;
  void Release(int n = 1) {
    std::lock_guard<std::mutex> g(m);
    tickets += n;
    cv.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard<std::mutex> g(m);
    all = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return all || tickets > 0; });
    if (!all) --tickets;
  }
};

// Sessions alive; a test's own end is seen as the count falling back to
// at most where it began (sessions of an earlier test of the process may
// still be ending meanwhile).
std::atomic<int> g_live{0};
std::atomic<int> g_running{0};

class Session : public ZRThread {
 public:
  explicit Session(Gate* gate) : ZRThread(nullptr, true), m_gate(gate) { ++g_live; }
  ~Session() override { --g_live; }
  uint32_t OverridableExecution() override {
    ++g_running;
    if (m_gate) m_gate->Pass();
    --g_running;
    return 0;
  }

 private:
  Gate* m_gate;
};

// Ignores everything but the cooperative stop.
class StubbornSession : public ZRThread {
 public:
  StubbornSession() : ZRThread(nullptr, true) { ++g_live; }
  ~StubbornSession() override { --g_live; }
  uint32_t OverridableExecution() override {
    StopSleep(60000);
    return 0;
  }
};

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  int64_t until = zr::sys::MonotonicMs() + ms;
  while (!done()) {
    if (zr::sys::MonotonicMs() > until) return false;
    usleep(2000);
  }
  return true;
}

// Leaves its body through CrtTerminate.
class QuittingSession : public ZRThread {
 public:
  QuittingSession() : ZRThread(nullptr, true) { ++g_live; }
  ~QuittingSession() override { --g_live; }
  uint32_t OverridableExecution() override {
    CrtTerminate(0);
    return 0;
  }
};

std::atomic<bool> g_stopThreads{false};
bool StopThreads() { return g_stopThreads; }

}  // namespace

TEST(ZRThreadManager, CapacityRules) {
  struct Case {
    int requested, capacity;
  } cases[] = {{64, 256}, {65, 65}, {8192, 8192}, {32767, 32767}, {32768, 256}, {0, 256}, {-1, 256}};
  for (const Case& c : cases) EXPECT_EQ(ZRThreadManager::NormaliseCapacity(c.requested), c.capacity) << c.requested;
  ZRThreadManager m(-1, nullptr, nullptr, false, 100);
  EXPECT_EQ(m.GetCapacity(), 100);
  EXPECT_STREQ(m.GetName(), "Ova Application");
  EXPECT_EQ(m.CreateUsingManager(nullptr), nullptr);
}

TEST(ZRThreadManager, FullTableRunsSessionsUntrackedAndSlotsAreReused) {
  Gate gate, untrackedGate;
  ZRThreadManager m(-1, "ZRTestServer", nullptr, false, 65);
  m.SetIntervals(5000, 50, 1000);
  ASSERT_NE(m.CreateRunning(), nullptr);
  int liveBefore = g_live;
  for (int i = 0; i < 65; ++i) ASSERT_NE(m.CreateUsingManager(new Session(&gate)), nullptr);
  ASSERT_NE(m.CreateUsingManager(new Session(&untrackedGate)), nullptr);
  EXPECT_TRUE(WaitFor([] { return g_running == 66; }));
  EXPECT_EQ(m.CountSlots(ZRThreadManager::kSlotRunning), 65);
  EXPECT_EQ(m.GetUntrackedCount(), 1);

  // One tracked session ends: its report wakes the reaper, which marks the
  // slot and frees it on its next pass.
  gate.Release();
  EXPECT_TRUE(WaitFor([&] { return m.CountSlots(ZRThreadManager::kSlotFree) == 1; }));
  EXPECT_EQ(m.CountSlots(ZRThreadManager::kSlotRunning), 64);
  EXPECT_EQ(m.GetUsedCount(), 65);
  ASSERT_NE(m.CreateUsingManager(new Session(&gate)), nullptr);
  EXPECT_EQ(m.CountSlots(ZRThreadManager::kSlotRunning), 65);
  EXPECT_EQ(m.GetUntrackedCount(), 1);  // the freed slot was taken, not a new untracked run

  gate.ReleaseAll();
  untrackedGate.ReleaseAll();
  EXPECT_TRUE(WaitFor([&] { return g_live <= liveBefore; }));
  EXPECT_TRUE(WaitFor([&] { return m.CountSlots(ZRThreadManager::kSlotFree) == 65; }));
}

TEST(ZRThreadManager, SessionEndedThroughCrtTerminateFreesItsSlot) {
  int liveBefore = g_live;
  ZRThreadManager m(-1, "ZRTestServer", nullptr, false, 65);
  m.SetIntervals(5000, 20, 1000);
  ASSERT_NE(m.CreateRunning(), nullptr);
  ASSERT_NE(m.CreateUsingManager(new QuittingSession), nullptr);
  EXPECT_TRUE(WaitFor([&] { return g_live <= liveBefore; }));
  EXPECT_TRUE(WaitFor([&] { return m.GetSlotState(0) == ZRThreadManager::kSlotFree; }));
}

TEST(ZRThreadManager, SlowSessionEndDoesNotBlockNewSessions) {
  // The reaper waits for a finishing thread outside the table lock.
  Gate gate;
  ZRThreadManager m(-1, "ZRTestServer", nullptr, false, 65);
  m.SetIntervals(5000, 20, 20000);
  ASSERT_NE(m.CreateRunning(), nullptr);
  ZRThread* slow = new Session(&gate);
  ZRThreadHandle h = m.CreateUsingManager(slow);
  ASSERT_NE(h, nullptr);
  // Report the end while the thread still runs: the reaper will wait on it.
  m.SetThreadEnded(h);
  EXPECT_TRUE(WaitFor([&] { return m.GetSlotState(0) == ZRThreadManager::kSlotBeingReaped; }));
  usleep(100000);
  ASSERT_NE(m.CreateUsingManager(new Session(&gate)), nullptr);
  // The reaper still waits on the slow thread (up to its 20 s): the new
  // session did not wait for it. One that had waited would find the slot
  // freed, the reaper's wait over.
  EXPECT_EQ(m.GetSlotState(0), ZRThreadManager::kSlotBeingReaped);
  gate.ReleaseAll();
  EXPECT_TRUE(WaitFor([&] { return m.CountSlots(ZRThreadManager::kSlotFree) == 2; }));
}

TEST(ZRThreadManager, StopEventEndsTheReaperAtOnce) {
  ZRThreadManager m(-1, "ZRTestServer", nullptr, false, 65);
  m.SetIntervals(60000, 60000, 60000);
  ZRLibrarySettings::SetStopThreadsCheck(StopThreads);
  ASSERT_NE(m.CreateRunning(), nullptr);
  zr::sys::ThreadRef reaper = m.GetThreadRef();
  ASSERT_NE(m.CreateUsingManager(new Session(nullptr)), nullptr);  // ends at once, wakes the reaper
  EXPECT_TRUE(WaitFor([&] { return m.GetSlotState(0) == ZRThreadManager::kSlotBeingReaped; }));
  EXPECT_FALSE(zr::sys::ThreadEnded(reaper));
  g_stopThreads = true;
  ZRThreadHandle h = m.CreateUsingManager(new Session(nullptr));
  ASSERT_NE(h, nullptr);
  // Within half the reaper's minute-long intervals: only the stop ends it.
  EXPECT_EQ(zr::sys::WaitThread(reaper, 30000), zr::sys::kWaitObject0);
  g_stopThreads = false;
  ZRLibrarySettings::SetStopThreadsCheck(nullptr);
}

TEST(ZRThreadManager, DeletingTheManagerStopsItsSessions) {
  int liveBefore = g_live;
  auto m = std::make_unique<ZRThreadManager>(-1, "ZRTestServer", nullptr, false, 65);
  m->SetIntervals(60000, 60000, 60000);
  ASSERT_NE(m->CreateRunning(), nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_NE(m->CreateUsingManager(new StubbornSession), nullptr);
  EXPECT_EQ(g_live, liveBefore + 5);
  m.reset();  // the reaper's 60 s wait and the sessions' 60 s sleeps end at once
  // Within half those 60 s: only the stop ends them.
  EXPECT_TRUE(WaitFor([&] { return g_live <= liveBefore; }, 30000));
}
