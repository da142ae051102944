// The wait after failed logins: its doubling per address, the reset by a
// success, a failure nobody hears (counted, not waited for), the
// forgetting of old runs, the bound on the addresses kept, one count for
// every copy of the rule, and a wait that the suite's clock releases, not
// real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ZRGlobalSmtp.h"
#include "ZRLoginDelay.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

class LoginDelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRGlobalSmtp::GetInstance()->m_SleepOnFailedLogin = 1000;
    zr::sys::SetNow(1700000000);
    m_Delay.Clear();
  }
  void TearDown() override { zr::sys::ClearNow(); }
  // The wait of the next failure of the address.
  int64_t NextWait(const std::string& address) { return m_Delay.Failed(address) - zr::sys::NowMs(); }

  ZRLoginDelay& m_Delay = ZRLoginDelay::Instance();
};

TEST_F(LoginDelayTest, WaitsDoublePerAddressUpToFifteenSeconds) {
  const int64_t expected[] = {1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000, 15000, 15000};
  for (int64_t wait : expected) EXPECT_EQ(NextWait("192.0.2.7"), wait);
  EXPECT_EQ(m_Delay.Failures("192.0.2.7"), 10);
  // Another address starts its own run; a success ends one run only.
  EXPECT_EQ(NextWait("192.0.2.8"), 1000);
  m_Delay.Succeeded("192.0.2.7");
  EXPECT_EQ(NextWait("192.0.2.7"), 1000);
  EXPECT_EQ(NextWait("192.0.2.8"), 2000);
  EXPECT_EQ(ZRLoginDelay::WaitAfter(0), 0);
  EXPECT_EQ(ZRLoginDelay::WaitAfter(1000), 15000);
  // The first wait is the setting's; the longest 15 times it; 0: none.
  EXPECT_EQ(ZRLoginDelay::WaitAfter(3, 200), 800);
  EXPECT_EQ(ZRLoginDelay::WaitAfter(30, 200), 3000);
  EXPECT_EQ(ZRLoginDelay::WaitAfter(3, 0), 0);
}

TEST_F(LoginDelayTest, AFailureNobodyHearsCountsWithoutAWait) {
  // The suite's clock stands still here: a wait would never end.
  EXPECT_TRUE(m_Delay.WaitAfterFailure("192.0.2.10", false));
  EXPECT_EQ(m_Delay.Failures("192.0.2.10"), 1);
  EXPECT_EQ(NextWait("192.0.2.10"), 2000);
}

TEST_F(LoginDelayTest, AQuietHourForgetsTheRun) {
  NextWait("192.0.2.7");
  NextWait("192.0.2.7");
  zr::sys::AdvanceNow(3600 + 1);
  EXPECT_EQ(m_Delay.Failures("192.0.2.7"), 0);
  EXPECT_EQ(NextWait("192.0.2.7"), 1000);
}

TEST_F(LoginDelayTest, TheTableIsBoundedAndTheOldestRunsGiveWay) {
  NextWait("first");
  NextWait("first");
  zr::sys::AdvanceNow(1);
  // Twice as many addresses as the table holds: every window fills up, and
  // the oldest run of each gives way to a new one.
  for (size_t i = 0; i < 2 * ZRLoginDelay::kSlots; ++i) m_Delay.Failed("a" + std::to_string(i));
  EXPECT_EQ(m_Delay.Failures("first"), 0);
  EXPECT_EQ(m_Delay.Failures("a" + std::to_string(2 * ZRLoginDelay::kSlots - 1)), 1);
  // A run that goes on keeps its place while newer ones come and go.
  zr::sys::AdvanceNow(1);
  for (int round = 0; round < 3; ++round) NextWait("kept");
  for (size_t i = 0; i < ZRLoginDelay::kWindow * 4; ++i) m_Delay.Failed("b" + std::to_string(i));
  EXPECT_EQ(m_Delay.Failures("kept"), 3);
}

TEST_F(LoginDelayTest, EveryCopyOfTheRuleCountsTheSameRuns) {
  // Another program of the installation (here: the rule's table attached
  // anew, as another process attaches it) sees the failures of this one,
  // and its success ends the run here too.
  NextWait("198.51.100.4");
  NextWait("198.51.100.4");
  ZRLoginDelay other;
  EXPECT_EQ(other.Failures("198.51.100.4"), 2);
  EXPECT_EQ(other.Failed("198.51.100.4") - zr::sys::NowMs(), 4000);
  EXPECT_EQ(m_Delay.Failures("198.51.100.4"), 3);
  other.Succeeded("198.51.100.4");
  EXPECT_EQ(NextWait("198.51.100.4"), 1000);
}

TEST_F(LoginDelayTest, AWaitEndsWhenTheSuiteClockPassesItsDeadline) {
  int64_t until = 0;
  for (int i = 0; i < 5; ++i) until = m_Delay.Failed("192.0.2.9");  // 15 s
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    ZRLoginDelay::WaitUntil(until);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  zr::sys::AdvanceNow(15);
  // Within half the real 15 s the wait would otherwise last: the move ended it.
  EXPECT_TRUE(zr::test::Eventually([&] { return done.load(); }, 7500));
  waiter.join();
}

}  // namespace
