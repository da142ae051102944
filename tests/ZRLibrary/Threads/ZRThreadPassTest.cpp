// The background threads' shared rhythm: a wait that the wake-up event ends
// early and the stop event ends for good, and the lock-failure count that
// restarts the program at its limit (and never with the limit 0).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "ZREvent.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRThread.h"
#include "ZRThreadPass.h"

namespace {

class Waiter : public ZRThread {
 public:
  Waiter(ZREvent& stop, ZREvent& wake) : m_Stop(stop), m_Wake(wake) {}
  uint32_t OverridableExecution() override {
    while (zrpass::WaitForPass(*this, m_Stop, m_Wake, 600)) ++passes;
    return 0;
  }
  std::atomic<int> passes{0};

 private:
  ZREvent& m_Stop;
  ZREvent& m_Wake;
};

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

}  // namespace

TEST(ZRThreadPassTest, WakeRunsAPassAndStopEndsTheThread) {
  ZREvent stop("ZRThreadPassTest - Stop", true, false);
  ZREvent wake("ZRThreadPassTest - Wake", false, false);
  Waiter waiter(stop, wake);
  ASSERT_TRUE(waiter.CreateRunning());
  wake.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([&] { return waiter.passes == 1; }));
  wake.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([&] { return waiter.passes == 2; }));
  stop.Set("test", __LINE__);
  wake.Set("test", __LINE__);
  EXPECT_EQ(waiter.Wait(10000), zr::sys::kWaitObject0);
  EXPECT_EQ(waiter.passes, 2);
}

TEST(ZRThreadPassTest, LockFailuresRestartAtTheLimit) {
  std::string folder = zr::test::MakeTempDir("restart");
  std::string marker = folder + "/restarted";
  std::string script = folder + "/restart.sh";
  ASSERT_TRUE(zr::test::WriteFile(script, "#!/bin/sh\necho \"$@\" >> '" + marker + "'\n"));
  chmod(script.c_str(), 0700);
  ZRThread::SetRestartModule(script.c_str());

  zrpass::LockFailures failures;
  EXPECT_FALSE(failures.Failed(2));
  EXPECT_EQ(failures.Count(), 1);
  EXPECT_TRUE(failures.Failed(2));
  EXPECT_TRUE(Eventually([&] { return zr::test::ReadFile(marker) == "-restart -automatic\n"; }));
  // A pass that got its lock starts the count again.
  EXPECT_FALSE(failures.Failed(2));
  failures.Reset();
  EXPECT_FALSE(failures.Failed(2));

  zrpass::LockFailures never;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(never.Failed(0));
  ZRThread::SetRestartModule("");
  EXPECT_EQ(zrpass::MilliSeconds(3600), 3600000);
  EXPECT_EQ(zrpass::MilliSeconds(INT32_MAX), INT32_MAX);
}
