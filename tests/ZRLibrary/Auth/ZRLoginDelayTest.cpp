// The wait before a login's check: turns one after another per address,
// the right password waiting as a wrong one, a client that leaves counted
// and never checked, waiters of a name let go by its pass, the doubling
// per address, a success that ends only its own name's part of the run,
// the forgetting of old runs, the bound on the
// addresses kept, one count for every copy of the rule that no copy can
// lower below what it saw itself, and a wait that the suite's clock
// releases, not real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

TEST_F(LoginDelayTest, AttemptsTakeTurnsBeforeTheirCheckOneAfterAnother) {
  // Six attempts of one address at the same moment (six connections): the
  // first is checked at once, each next one the earned wait after the one
  // before, whatever its password turns out to be.
  int64_t now = zr::sys::NowMs();
  const int64_t turns[] = {0, 1000, 3000, 7000, 15000, 30000};
  for (int i = 0; i < 6; ++i) {
    int before = -1;
    EXPECT_EQ(m_Delay.Reserve("192.0.2.10", "alice", 1000, &before) - now, turns[i]) << i;
    EXPECT_EQ(before, i);
  }
  // The queue reaches a minute ahead at most (four longest waits): the
  // attempt after that is refused at once, neither checked nor counted.
  int before = 0;
  EXPECT_EQ(m_Delay.Reserve("192.0.2.10", "alice", 1000, &before) - now, 45000);
  EXPECT_EQ(m_Delay.Reserve("192.0.2.10", "alice", 1000, &before) - now, 60000);
  EXPECT_EQ(m_Delay.Reserve("192.0.2.10", "alice", 1000, &before), ZRLoginDelay::kRefused);
  EXPECT_EQ(m_Delay.Failures("192.0.2.10"), 8);
  // Attempts made one after another, each at its turn, wait each the
  // earned wait and no more.
  zr::sys::AdvanceNow(3600 * 2);
  now = zr::sys::NowMs();
  int64_t turn = now;
  for (int64_t wait : {0, 1000, 2000, 4000}) {
    zr::sys::SetNow(turn / 1000);
    int before = 0;
    int64_t next = m_Delay.Reserve("192.0.2.10", "alice", 1000, &before);
    EXPECT_EQ(next - turn, wait);
    turn = next;
  }
  // A client that comes back later than the turn waits nothing.
  zr::sys::SetNow(turn / 1000 + 60);
  EXPECT_EQ(m_Delay.Reserve("192.0.2.10", "alice", 1000, &before), zr::sys::NowMs());
}

TEST_F(LoginDelayTest, ARightPasswordFromAPenalisedAddressWaitsAndAClientThatLeavesIsAFailure) {
  // Three attempts whose clients left before their turn: failures, their
  // passwords never looked at, and nothing waits for them.
  for (int i = 0; i < 3; ++i) {
    ZRLoginAttempt attempt("192.0.2.11", 1000, m_Delay);
    EXPECT_FALSE(attempt.Wait("alice", [] { return true; }));
  }
  EXPECT_EQ(m_Delay.Failures("192.0.2.11"), 3);
  // The right password comes next: it waits for its turn (the suite's
  // clock stands still here until the test moves it), then passes.
  std::atomic<bool> checked{false};
  std::thread right([&] {
    ZRLoginAttempt attempt("192.0.2.11", 1000, m_Delay);
    if (attempt.Wait("alice")) checked = true;
    attempt.Passed();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(checked);
  zr::sys::AdvanceNow(7);  // turns 0, 1, 3, then 7 s
  EXPECT_TRUE(zr::test::Eventually([&] { return checked.load(); }, 5000));
  right.join();
  EXPECT_EQ(m_Delay.Failures("192.0.2.11"), 0);
}

TEST_F(LoginDelayTest, APassLetsGoTheWaitersOfItsOwnNameOnly) {
  // A mail client opens three connections at once with the right password:
  // the first passes at once and the other two need not wait their turns.
  // A guess at another name from the same address waits on.
  std::atomic<int> checked{0};
  std::atomic<bool> guessChecked{false};
  ZRLoginAttempt first("192.0.2.12", 1000, m_Delay);
  ASSERT_TRUE(first.Wait("alice"));
  std::vector<std::thread> others;
  for (int i = 0; i < 2; ++i)
    others.emplace_back([&] {
      ZRLoginAttempt attempt("192.0.2.12", 1000, m_Delay);
      if (attempt.Wait("Alice ")) ++checked;
      attempt.Passed();
    });
  EXPECT_TRUE(zr::test::Eventually([&] { return m_Delay.Failures("192.0.2.12") == 3; }, 5000));
  EXPECT_EQ(checked, 0);
  first.Passed();
  EXPECT_TRUE(zr::test::Eventually([&] { return checked.load() == 2; }, 5000));
  for (std::thread& t : others) t.join();

  ZRLoginAttempt guess("192.0.2.13", 1000, m_Delay);
  ASSERT_TRUE(guess.Wait("alice"));
  guess.Failed();
  std::thread waiter([&] {
    ZRLoginAttempt attempt("192.0.2.13", 1000, m_Delay);
    if (attempt.Wait("alice")) guessChecked = true;
    attempt.Failed();
  });
  EXPECT_TRUE(zr::test::Eventually([&] { return m_Delay.Failures("192.0.2.13") == 2; }, 5000));
  ZRLoginAttempt bob("192.0.2.13", 1000, m_Delay);
  bob.Adopt("bob");  // bob's own attempt, as if its turn had come
  bob.Passed();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(guessChecked);
  zr::sys::AdvanceNow(1);
  EXPECT_TRUE(zr::test::Eventually([&] { return guessChecked.load(); }, 5000));
  waiter.join();
  EXPECT_EQ(m_Delay.Failures("192.0.2.13"), 2);
}

TEST_F(LoginDelayTest, EveryAttemptEndsAsItsCheckSays) {
  // A failure that took no turn (a cancelled exchange) takes one: counted.
  {
    ZRLoginAttempt cancelled("192.0.2.14", 1000, m_Delay);
    cancelled.Failed();
  }
  EXPECT_EQ(m_Delay.Failures("192.0.2.14"), 1);
  // A check the data server could not answer is held against nobody.
  zr::sys::AdvanceNow(1);
  {
    ZRLoginAttempt unanswered("192.0.2.14", 1000, m_Delay);
    ASSERT_TRUE(unanswered.Wait("alice"));
    EXPECT_EQ(m_Delay.Failures("192.0.2.14"), 2);
    unanswered.Unchecked();
  }
  EXPECT_EQ(m_Delay.Failures("192.0.2.14"), 1);
  // A session that ends between its turn and its result stays a failure.
  zr::sys::AdvanceNow(2);
  {
    ZRLoginAttempt midway("192.0.2.14", 1000, m_Delay);
    ASSERT_TRUE(midway.Wait("alice"));
  }
  EXPECT_EQ(m_Delay.Failures("192.0.2.14"), 2);
  // The SASL checks wait for the turn; a client gone by then is refused
  // without its account being looked at.
  struct Counting : ZRSaslAccounts {
    int looked = 0;
    bool CheckPassword(const std::string&, const std::string&) override { return ++looked > 0; }
  } accounts;
  ZRLoginAttempt left("192.0.2.14", 1000, m_Delay);
  ZRWaitingAccounts gone(accounts, left, [] { return true; });
  EXPECT_FALSE(gone.CheckPassword("alice", "right"));
  EXPECT_EQ(accounts.looked, 0);
  zr::sys::AdvanceNow(60);  // past the next turn
  ZRLoginAttempt present("192.0.2.14", 1000, m_Delay);
  ZRWaitingAccounts here(accounts, present, {});
  EXPECT_TRUE(here.CheckPassword("alice", "right"));
  EXPECT_EQ(accounts.looked, 1);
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
