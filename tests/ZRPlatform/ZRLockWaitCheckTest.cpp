// The sanitizer build's check that no thread waits on the network while it
// holds a suite lock: what never waits, and how holds are counted (every
// wait point is reached by tests/ZRLibrary/Net/ZRLockWaitReportsTest.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ZRDns.h"
#include "ZRKernelObjects.h"
#include "ZRLockWaitCheck.h"
#include "ZRNetSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

namespace {

class LockWaitCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kLockWaitCheck) GTEST_SKIP() << "the check is built into the sanitizer builds only";
    SetNetworkWaitFaultsAbort(false);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_Pair), 0);
    m_Mutex = CreateMutex(nullptr, false, ("zrtest-lockwait-" + std::to_string(getpid())).c_str());
    ASSERT_NE(m_Mutex, nullptr);
  }
  void TearDown() override {
    if (!kLockWaitCheck) return;
    SetNetworkWaitFaultsAbort(true);
    close(m_Pair[0]);
    close(m_Pair[1]);
    CloseHandle(m_Mutex);
  }
  // The faults counted while the wait ran, with the mutex held or not.
  int FaultsOf(const std::function<void()>& wait, bool held) {
    if (held) {
      EXPECT_EQ(WaitForSingleObject(m_Mutex, 1000), kWaitObject0);
    }
    int before = NetworkWaitFaultsSeen();
    wait();
    int after = NetworkWaitFaultsSeen();
    if (held) {
      EXPECT_TRUE(ReleaseMutex(m_Mutex));
    }
    EXPECT_EQ(SuiteLocksHeld(), 0);
    return after - before;
  }

  int m_Pair[2] = {-1, -1};
  Handle m_Mutex = nullptr;
};

TEST_F(LockWaitCheck, WhatNeverWaitsIsNoFaultUnderAMutex) {
  EXPECT_EQ(FaultsOf([&] { WaitForInput(m_Pair[0], 0); }, true), 0);
  EXPECT_EQ(FaultsOf([] { ResolveAll("192.0.2.1"); }, true), 0);
}

TEST_F(LockWaitCheck, HoldsEndInAnyOrderAndARecursiveHoldCountsTwice) {
  Handle other = CreateMutex(nullptr, false, ("zrtest-lockwait-b-" + std::to_string(getpid())).c_str());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(WaitForSingleObject(m_Mutex, 1000), kWaitObject0);
  ASSERT_EQ(WaitForSingleObject(m_Mutex, 1000), kWaitObject0);
  ASSERT_EQ(WaitForSingleObject(other, 1000), kWaitObject0);
  EXPECT_EQ(SuiteLocksHeld(), 3);
  EXPECT_TRUE(ReleaseMutex(m_Mutex));
  EXPECT_TRUE(ReleaseMutex(m_Mutex));
  EXPECT_EQ(SuiteLocksHeld(), 1);
  EXPECT_TRUE(ReleaseMutex(other));
  EXPECT_EQ(SuiteLocksHeld(), 0);
  // An unnamed mutex is the object's own, not the suite's.
  Handle own = CreateMutex(nullptr, false, nullptr);
  ASSERT_EQ(WaitForSingleObject(own, 1000), kWaitObject0);
  EXPECT_EQ(SuiteLocksHeld(), 0);
  EXPECT_TRUE(ReleaseMutex(own));
  CloseHandle(own);
  CloseHandle(other);
}

}  // namespace
