// The wait after failed logins: its doubling per address, a success that
// ends only its own name's part of the run, a failure nobody hears
// (counted, not waited for), the forgetting of old runs, the bound on the
// addresses kept, one count for every copy of the rule that no copy can
// lower below what it saw itself, and a wait that the suite's clock
// releases, not real time.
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
  int64_t NextWait(const std::string& address, const std::string& name = "alice") {
    return m_Delay.Failed(address, name) - zr::sys::NowMs();
  }

  ZRLoginDelay& m_Delay = ZRLoginDelay::Instance();
};

TEST_F(LoginDelayTest, WaitsDoublePerAddressUpToFifteenSeconds) {
  const int64_t expected[] = {1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000, 15000, 15000};
  for (int64_t wait : expected) EXPECT_EQ(NextWait("192.0.2.7"), wait);
  EXPECT_EQ(m_Delay.Failures("192.0.2.7"), 10);
  // Another address starts its own run; a success ends one run only.
  EXPECT_EQ(NextWait("192.0.2.8"), 1000);
  m_Delay.Succeeded("192.0.2.7", "alice");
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
  EXPECT_TRUE(m_Delay.WaitAfterFailure("192.0.2.10", "alice", false));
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
  // As many addresses as the table holds, each with a run and a name's
  // part: every window fills up, and the oldest run of each gives way to a
  // new one.
  for (size_t i = 0; i < ZRLoginDelay::kSlots; ++i) m_Delay.Failed("a" + std::to_string(i), "");
  EXPECT_EQ(m_Delay.Failures("first"), 0);
  EXPECT_EQ(m_Delay.Failures("a" + std::to_string(ZRLoginDelay::kSlots - 1)), 1);
  // A run that goes on keeps its place while newer ones come and go.
  zr::sys::AdvanceNow(1);
  for (int round = 0; round < 3; ++round) NextWait("kept");
  for (size_t i = 0; i < ZRLoginDelay::kWindow * 4; ++i) m_Delay.Failed("b" + std::to_string(i), "");
  EXPECT_EQ(m_Delay.Failures("kept"), 3);
}

TEST_F(LoginDelayTest, ASuccessEndsOnlyItsOwnNamesPart) {
  // Guesses at alice with bob's correct login between them: the waits grow
  // as they would without bob's logins.
  for (int64_t wait : {1000, 2000, 4000, 8000, 15000}) {
    EXPECT_EQ(NextWait("192.0.2.20", "alice"), wait);
    m_Delay.Succeeded("192.0.2.20", "bob");
  }
  // alice's own success ends her part: nothing is left of the run.
  m_Delay.Succeeded("192.0.2.20", "alice");
  EXPECT_EQ(m_Delay.Failures("192.0.2.20"), 0);
  // Parts of several names: the one that passes takes only its own away;
  // a name is the same name without blanks around it and in any case.
  NextWait("192.0.2.21", " Carol ");
  NextWait("192.0.2.21", "carol");
  NextWait("192.0.2.21", "dave");
  m_Delay.Succeeded("192.0.2.21", "CAROL");
  EXPECT_EQ(m_Delay.Failures("192.0.2.21"), 1);
  EXPECT_EQ(NextWait("192.0.2.21", "erin"), 2000);
  // A name that never failed takes nothing away.
  m_Delay.Succeeded("192.0.2.21", "frank");
  EXPECT_EQ(m_Delay.Failures("192.0.2.21"), 2);
}

TEST_F(LoginDelayTest, EveryCopyOfTheRuleCountsTheSameRuns) {
  // Another program of the installation (here: the rule's table attached
  // anew, as another process attaches it) sees the failures of this one,
  // and its success ends the name's part there.
  NextWait("198.51.100.4");
  NextWait("198.51.100.4");
  ZRLoginDelay other;
  EXPECT_EQ(other.Failures("198.51.100.4"), 2);
  EXPECT_EQ(other.Failed("198.51.100.4", "alice") - zr::sys::NowMs(), 4000);
  EXPECT_EQ(m_Delay.Failures("198.51.100.4"), 3);
  other.Succeeded("198.51.100.4", "alice");
  EXPECT_EQ(other.Failed("198.51.100.4", "alice") - zr::sys::NowMs(), 1000);
}

TEST_F(LoginDelayTest, ZerosInTheSharedTableLowerNoRunThisProcessSaw) {
  // Another account of the group writes zeros over the shared table (here:
  // another copy clears it): this process's runs go on where they were.
  for (int i = 0; i < 3; ++i) NextWait("203.0.113.5");
  ZRLoginDelay other;
  other.Clear();
  EXPECT_EQ(other.Failures("203.0.113.5"), 0);
  EXPECT_EQ(m_Delay.Failures("203.0.113.5"), 3);
  EXPECT_EQ(NextWait("203.0.113.5"), 8000);
}

TEST_F(LoginDelayTest, AWaitEndsWhenTheSuiteClockPassesItsDeadline) {
  int64_t until = 0;
  for (int i = 0; i < 5; ++i) until = m_Delay.Failed("192.0.2.9", "alice");  // 15 s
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
