// The outbound queue entry: read with each recipient once, rewritten
// without the settled recipients by a prepared hidden file and one rename
// (keeping the entry's age and its other lines), removed when none stays;
// a prepared file that was never committed leaves the entry as it was and
// is swept before the pair is worked again; a recipient the dispatcher
// queues while an attempt runs survives its commit.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../Dispatch/ZRDeliveryTestSupport.h"
#include "ZRDispatchingRules.h"
#include "ZRSmtpMailerThread.h"
#include "ZRSmtpQueueEntry.h"
#include "ZRTextFile.h"

using namespace zrdelivery_test;

namespace {

const char* kEntry = "<s@local.test\r\n>good1@far.test\r\n>bad1@far.test\r\n>good1@far.test\r\n+copy@far.test\r\n"
                     "*refused@far.test\r\n>good2@far.test\r\n";

int64_t Age(const std::string& path) {
  zr::sys::FileDates dates;
  return zr::sys::GetFileDates(path.c_str(), &dates) ? dates.written.seconds : -1;
}

TEST(ZRSmtpQueueEntry, ReadsEachRecipientOnce) {
  std::string path = Put(Folder("Domains/far.test/20240101000000000000001.rcpt"), kEntry);
  ZRSmtpQueueEntry entry;
  ASSERT_TRUE(entry.Read(path));
  EXPECT_EQ(entry.Sender(), "s@local.test");
  EXPECT_EQ(entry.Recipients(),
            (std::vector<std::string>{"good1@far.test", "bad1@far.test", "copy@far.test", "good2@far.test"}));
  EXPECT_FALSE(entry.Read(Folder("Domains/far.test/missing.rcpt")));
}

TEST(ZRSmtpQueueEntry, RewrittenWithoutTheSettledRecipientsKeepingItsAge) {
  std::string path = Put(Folder("Domains/far.test/20240101000000000000002.rcpt"), kEntry);
  int64_t age = zr::sys::Now() - 7200;
  zr::sys::SetFileWriteTime(path.c_str(), age);
  ZRSmtpQueueEntry entry;
  ASSERT_TRUE(entry.Read(path));
  ASSERT_TRUE(entry.Prepare({"good1@far.test", "good2@far.test", "copy@far.test"}));
  std::string prepared = ZRSmtpQueueEntry::PreparedPath(path);
  EXPECT_EQ(prepared, Folder("Domains/far.test/.20240101000000000000002.rcpt.settle"));
  // Until the commit the entry is as it was.
  EXPECT_EQ(zr::test::ReadFile(path), kEntry);
  EXPECT_TRUE(entry.KeepsRecipients());
  ASSERT_TRUE(entry.Commit());
  EXPECT_EQ(zr::test::ReadFile(path), "<s@local.test\r\n>bad1@far.test\r\n*refused@far.test\r\n");
  EXPECT_EQ(Age(path), age);
  EXPECT_FALSE(Exists(prepared));
  // The last recipient settled: the entry goes.
  ASSERT_TRUE(entry.Read(path));
  ASSERT_TRUE(entry.Prepare({"bad1@far.test"}));
  EXPECT_FALSE(entry.KeepsRecipients());
  EXPECT_FALSE(Exists(prepared));
  ASSERT_TRUE(entry.Commit());
  EXPECT_FALSE(Exists(path));
}

TEST(ZRSmtpQueueEntry, ARecipientQueuedDuringAnAttemptStays) {
  // The dispatcher appends a recipient between the mailer's read and its
  // commit: the commit keeps it, whether the entry was to be rewritten or
  // removed.
  Install();
  struct Case {
    const char* entry;
    std::set<std::string> settled;
    const char* after;
  } cases[] = {
      {"<s@local.test\r\n>a@far.test\r\n", {"a@far.test"}, "<s@local.test\r\n>c@far.test\r\n"},
      {"<s@local.test\r\n>a@far.test\r\n>b@far.test\r\n", {"a@far.test"},
       "<s@local.test\r\n>b@far.test\r\n>c@far.test\r\n"},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string stem = "2024010100000000000000" + std::to_string(n++);
    std::string message = Put(Folder("Received/") + stem + ".in", "Subject: x\r\n\r\nx\r\n");
    Put(Folder("Domains/far.test/") + stem + ".in", "Subject: x\r\n\r\nx\r\n");
    std::string path = Put(Folder("Domains/far.test/") + stem + ".rcpt", c.entry);
    ZRSmtpQueueEntry entry;
    ASSERT_TRUE(entry.Read(path));
    ASSERT_TRUE(entry.Prepare(c.settled));
    ASSERT_TRUE(ZRDispatchingRules::AddToDomainQueue("far.test", message.c_str(), "s@local.test", "c@far.test"));
    ASSERT_TRUE(entry.Commit());
    EXPECT_EQ(zr::test::ReadFile(path), c.after);
    EXPECT_FALSE(Exists(ZRSmtpQueueEntry::PreparedPath(path)));
  }
}

TEST(ZRSmtpQueueEntry, APreparedEntryNeverCommittedChangesNothing) {
  std::string path = Put(Folder("Domains/far.test/20240101000000000000003.rcpt"), kEntry);
  std::string prepared = ZRSmtpQueueEntry::PreparedPath(path);
  {
    ZRSmtpQueueEntry entry;
    ASSERT_TRUE(entry.Read(path));
    ASSERT_TRUE(entry.Prepare({"good1@far.test"}));
    entry.Discard();
    EXPECT_FALSE(Exists(prepared));
    // A crash after the prepare: the file stays behind, the entry whole.
    ASSERT_TRUE(entry.Prepare({"good1@far.test"}));
  }
  EXPECT_TRUE(Exists(prepared));
  EXPECT_EQ(zr::test::ReadFile(path), kEntry);
  ZRSmtpQueueEntry::RemoveLeftOver(path);
  EXPECT_FALSE(Exists(prepared));
  EXPECT_EQ(zr::test::ReadFile(path), kEntry);
}

}  // namespace
