/*
 * Two threads contend for one section to show that it nests for its owner and ignores an UnLock
 * from anyone else. The atomic flag records when the second thread gets in. A second test covers
 * the flags that make Lock and UnLock succeed without changing the state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ZRSimpleCriticalSection.h"

TEST(ZRSimpleCriticalSection, OnlyTheHoldingThreadUnlocks) {
  ZRSimpleCriticalSection section;
  EXPECT_TRUE(section.UnLock()) << "unlocking a free section is harmless";
  EXPECT_TRUE(section.Lock(__FILE__, __LINE__));
  EXPECT_TRUE(section.Lock(__FILE__, __LINE__)) << "the owner may enter again";
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_TRUE(section.UnLock());  // not the owner: changes nothing
    section.Lock(__FILE__, __LINE__);
    entered = true;
    section.UnLock();
  });
  // Gives the other thread time to reach Lock; a working lock passes however late that thread
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  EXPECT_TRUE(section.IsLockedByCaller());
  section.UnLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered) << "one UnLock per Lock";
  section.UnLock();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(section.IsLocked());
}

TEST(ZRSimpleCriticalSection, FlagsSkipTheLock) {
  ZRSimpleCriticalSection section;
  EXPECT_TRUE(section.Lock(__FILE__, __LINE__, -1, false));
  EXPECT_FALSE(section.IsLocked());
  section.Lock(__FILE__, __LINE__);
  EXPECT_TRUE(section.UnLock(0, false));
  EXPECT_TRUE(section.IsLocked());
  section.UnLock();
  EXPECT_FALSE(section.IsLocked());
}
