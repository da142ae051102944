// Mailbox names held still across programs: uses share a name and never
// wait; a change holds it alone, waits for the uses (refusing at its
// deadline, and no new use starts meanwhile), and a long use sees it is
// wanted; a change that ended refuses the decisions made before it; an
// unfinished mark holds the uses off while its journal is there. Names are
// one without case. (Each object is its own open file, as in two programs.)
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "ZRMailboxLock.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

using State = ZRMailboxLock::Use::State;

int64_t In(int64_t ms) { return zr::sys::MonotonicMs() + ms; }

TEST(ZRMailboxLock, UsesShareAChangeWaitsForThemAndIsAloneOnItsNames) {
  uint64_t generation = ZRMailboxLock::Generation();
  ZRMailboxLock::Use first("Lock-A", generation), second("lock-a", generation);
  EXPECT_TRUE(first.Held());
  EXPECT_TRUE(second.Held()) << "uses share a name, in any spelling";
  EXPECT_FALSE(first.Wanted());

  std::string why;
  ZRMailboxLock::Change change;
  int64_t start = zr::sys::MonotonicMs();
  EXPECT_FALSE(change.Take({"LOCK-A", "lock-b"}, In(150), &why));
  EXPECT_GE(zr::sys::MonotonicMs() - start, 150) << "it waited for the uses";
  EXPECT_EQ(why, "mailbox 'LOCK-A' is in use (a delivery, a collection or another change holds it)");
  // Nothing stays held after a refusal: the other name is free.
  ZRMailboxLock::Change other;
  ASSERT_TRUE(other.Take({"lock-b"}, In(0), &why)) << why;
  other.Release();

  // A change that waits is seen by the uses, and lets no new one in.
  bool taken = false;
  std::thread waiter([&] {
    ZRMailboxLock::Change waiting;
    taken = waiting.Take({"lock-a"}, In(5000), &why);
  });
  ASSERT_TRUE(zr::test::Eventually([&] { return first.Wanted(); }, 20000))
      << "a change waiting for the mailbox was never seen by its users";
  EXPECT_TRUE(second.Wanted());
  EXPECT_EQ(ZRMailboxLock::Use("lock-a", generation).GetState(), State::kBusy);
  first.Release();
  second.Release();
  waiter.join();
  EXPECT_TRUE(taken) << why;
  EXPECT_TRUE(ZRMailboxLock::Use("lock-a", generation).Held()) << "the change ended with its thread";
}

TEST(ZRMailboxLock, AnEndedChangeRefusesOlderDecisionsAndAnUnfinishedOneHoldsUsesOff) {
  uint64_t before = ZRMailboxLock::Generation();
  std::string why;
  std::string journal = zr::test::MakeTempDir("journal") + "/change.journal";
  ASSERT_TRUE(zr::test::WriteFile(journal, "a change\n"));
  {
    ZRMailboxLock::Change change;
    ASSERT_TRUE(change.Take({"lock-c", "lock-d"}, In(0), &why)) << why;
    EXPECT_EQ(change.Unfinished(), "");
    ASSERT_TRUE(change.MarkUnfinished(journal));
    EXPECT_EQ(change.Unfinished(), journal);
  }
  // Its program is gone; its journal is there: the uses keep off.
  EXPECT_EQ(ZRMailboxLock::Use("LOCK-C", before).GetState(), State::kBusy);
  EXPECT_EQ(ZRMailboxLock::Use("lock-e", before).GetState(), State::kHeld) << "another name";
  {
    ZRMailboxLock::Change recovery;
    ASSERT_TRUE(recovery.Take({"lock-d"}, In(0), &why)) << why;
    EXPECT_EQ(recovery.Unfinished(), journal);
    ASSERT_TRUE(recovery.Ended());
    ASSERT_EQ(unlink(journal.c_str()), 0);
    // A mark whose journal is gone counts for nothing, even before Clear.
    EXPECT_EQ(recovery.Unfinished(), "");
    recovery.Clear();
  }
  uint64_t after = ZRMailboxLock::Generation();
  EXPECT_GT(after, before);
  EXPECT_EQ(ZRMailboxLock::Use("lock-d", before).GetState(), State::kChanged) << "decided from older tables";
  EXPECT_TRUE(ZRMailboxLock::Use("lock-d", after).Held());
  EXPECT_TRUE(ZRMailboxLock::Use("lock-c", before).Held()) << "its journal is gone";
}

TEST(ZRMailboxLock, FileNamesAreOneWithoutCaseAndStayInTheirFolder) {
  EXPECT_EQ(ZRMailboxLock::FileName("Bob.Smith@x+y"), "m-bob.smith@x+y");
  EXPECT_EQ(ZRMailboxLock::FileName("../x"), "m-..%2fx");
  EXPECT_EQ(ZRMailboxLock::FileName("a b"), "m-a%20b");
  std::string longName(300, 'N');
  EXPECT_EQ(ZRMailboxLock::FileName(longName), ZRMailboxLock::FileName(std::string(300, 'n')));
  EXPECT_LT(ZRMailboxLock::FileName(longName).size(), 40u);
  EXPECT_NE(ZRMailboxLock::FileName(longName), ZRMailboxLock::FileName(std::string(299, 'n')));
}

}  // namespace
