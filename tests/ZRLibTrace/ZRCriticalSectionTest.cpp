// The lock interface and the process-local critical section.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZRCriticalSection.h"
#include "ZRShare.h"
#include "ZRTraceTestSupport.h"

using namespace zr::test;

namespace {

// A lock that overrides nothing: every operation takes the fallback.
class BareLock : public ZRBaseLock {};

// True when another thread can take the section at once.
bool FreeForOthers(ZRCriticalSection& cs) {
  std::atomic<bool> got{false};
  std::thread t([&] {
    cs.Lock("other", 1);
    got = true;
    cs.UnLock();
  });
  // Waits up to about two seconds, but stops as soon as the thread has set the flag, which it does
  // only once it holds the section.
  for (int i = 0; i < 2000 && !got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool result = got;
  // A false answer costs the caller its hold: the thread is still blocked in Lock, and join would
  // wait forever. This must run on the owning thread, since an UnLock from another one changes
  // nothing.
  if (!got) cs.UnLock();  // let the thread finish
  t.join();
  return result;
}

}  // namespace

TEST(ZRCriticalSection, LockFlagsAndForeignUnlock) {
  ZRCriticalSection cs;
  EXPECT_TRUE(cs.Lock("ZRTest::A", 10, -1, false));  // do-lock false: nothing taken
  EXPECT_TRUE(FreeForOthers(cs));
  EXPECT_TRUE(cs.UnLock());  // not held: nothing changes
  EXPECT_TRUE(FreeForOthers(cs));

  EXPECT_TRUE(cs.Lock("ZRTest::A", 11));
  EXPECT_TRUE(cs.IsHeldByMe());
  // Another thread's UnLock must not free the section this thread holds.
  std::thread([&] { EXPECT_TRUE(cs.UnLock()); }).join();
  EXPECT_TRUE(cs.IsHeldByMe());
  EXPECT_TRUE(cs.UnLock(1, false));  // do-unlock false: still held
  EXPECT_TRUE(cs.IsHeldByMe());
  EXPECT_TRUE(cs.UnLock());
  EXPECT_FALSE(cs.IsHeldByMe());
  EXPECT_TRUE(FreeForOthers(cs));
}

TEST(ZRCriticalSection, ExcludesOtherThreads) {
  ZRCriticalSection cs;
  // Deliberately not atomic: the section alone protects it. Without exclusion, two threads could
  // read the same value and lose an increment, leaving less than 4 * 20000 = 80000.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        cs.Lock("ZRTest::Count", 1);
        ++counter;
        cs.UnLock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(ZRCriticalSection, CountsItselfInItsFamily) {
  // A counter is addressed by family plus kind. The test compares it with a value read beforehand,
  // so sections that already exist do not disturb the result.
  const int32_t gui = ZR_SHARE_FAMILY_GUI + ZR_SHARE_KIND_SECTION;
  const int32_t smtp = ZR_SHARE_FAMILY_SMTP + ZR_SHARE_KIND_SECTION;
  int32_t before = ZRShareGetCounter(gui);
  {
    ZRCriticalSection cs;
    EXPECT_EQ(ZRShareGetCounter(gui), before + 1);
  }
  EXPECT_EQ(ZRShareGetCounter(gui), before);

  // The family is a class-wide setting, picked up by sections created from here on: the next one
  // raises the SMTP counter and leaves the GUI one alone.
  ZRCriticalSection::SetCounterFamily(ZR_SHARE_FAMILY_SMTP);
  int32_t smtpBefore = ZRShareGetCounter(smtp);
  {
    ZRCriticalSection cs;
    EXPECT_EQ(ZRShareGetCounter(smtp), smtpBefore + 1);
    EXPECT_EQ(ZRShareGetCounter(gui), before);
  }
  EXPECT_EQ(ZRShareGetCounter(smtp), smtpBefore);
  // Puts back the family that the first half relies on, as the setting outlives this test.
  ZRCriticalSection::SetCounterFamily(ZR_SHARE_FAMILY_GUI);
}

TEST_F(TraceFixture, OperationsNotProvidedLogAndFail) {
  ZRCriticalSection cs;
  BareLock bare;
  // The section provides Lock and UnLock but not these three operations, so they end in the same
  // fallback as those of the bare lock. Each call returns false and logs one line, in call order.
  EXPECT_FALSE(cs.LockOrReturn("ZRThreadManager::ManageThreads", 120));
  EXPECT_FALSE(cs.Lock4Read("R::r", 1));
  EXPECT_FALSE(cs.UnLock4Write());
  EXPECT_FALSE(bare.Lock("B::l", 2));
  EXPECT_FALSE(bare.UnLock());
  EXPECT_FALSE(bare.Lock4Write("B::w", 3));
  EXPECT_FALSE(bare.UnLock4Read());
  auto lines = Lines(ReadFile(LogPath("20070305")));
  const char* expected[] = {
      "LCK: Error LockOrReturn called ZRThreadManager::ManageThreads:120 - Not overriden",
      "LCK: Error Lock4Read called R::r:1 - Not overriden",
      "LCK: Error UnLock4Write called - Not overriden",
      "LCK: Error Lock called B::l:2 - Not overriden",
      "LCK: Error UnLock called - Not overriden",
      "LCK: Error Lock4Write called B::w:3 - Not overriden",
      "LCK: Error UnLock4Read called - Not overriden",
  };
  // Must stop the test on a mismatch, because the loop indexes expected by the number of lines
  // read.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    // The text before the tab is left out of the comparison; adding 3 skips the tab, the dash and
    // the space.
    size_t at = lines[i].find("\t- ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(lines[i].substr(at + 3), expected[i]);
  }
}
