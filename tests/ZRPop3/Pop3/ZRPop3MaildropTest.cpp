// The maildrop of a POP3 session: a numbered snapshot, deletions that stay
// in the session until the commit, messages found by stem after another
// session renamed them, a commit that never replaces or loses a file, and
// the mailbox names a login from outside may use.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "ZRPop3Maildrop.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ZRPop3MaildropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = zr::test::MakeTempDir("maildrop");
    inbox = root + "/bob/INBOX";
    done = root + "/Pop3Done";
    zr::sys::MakeDirs(inbox);
    zr::sys::MakeDirs(done);
  }
  std::string Put(const std::string& name, const std::string& text) {
    zr::test::WriteFile(inbox + "/" + name, text);
    return inbox + "/" + name;
  }
  std::string root, inbox, done;
};

TEST_F(ZRPop3MaildropTest, NumbersFollowArrivalAndDeletionsStayInTheSession) {
  Put("20261214050000000000009.in_s", "three");
  Put("20261214060000000000002.in", "1");   // a later date, a lower counter: first
  Put("20261214040000000000005.in", "22");
  Put("20261214040000000000007.rcpt", "not a message");
  ZRPop3Maildrop drop;
  ASSERT_TRUE(drop.Open(inbox, 0));
  drop.Sized();
  ASSERT_EQ(drop.Count(), 3);
  EXPECT_EQ(drop.Get(1)->uid, 2);
  EXPECT_EQ(drop.Get(2)->uid, 5);
  EXPECT_EQ(drop.Get(3)->uid, 9);
  EXPECT_EQ(drop.TotalSize(), 8);
  EXPECT_EQ(drop.Get(0), nullptr);
  EXPECT_EQ(drop.Get(4), nullptr);

  EXPECT_TRUE(drop.Delete(2));
  EXPECT_FALSE(drop.Delete(2));  // already deleted
  EXPECT_FALSE(drop.Delete(99));
  EXPECT_EQ(drop.Get(2), nullptr);
  EXPECT_EQ(drop.Count(), 2);
  EXPECT_EQ(drop.TotalSize(), 6);
  EXPECT_EQ(drop.Get(3)->uid, 9);  // numbers never shift
  drop.Reset();
  EXPECT_EQ(drop.Count(), 3);

  // With a limit only the first messages exist.
  ZRPop3Maildrop limited;
  limited.Open(inbox, 2);
  EXPECT_EQ(limited.Count(), 2);
  EXPECT_EQ(limited.Get(3), nullptr);
}

TEST_F(ZRPop3MaildropTest, SizesAreTheOctetsRetrSends) {
  // Each bare LF goes out as CR LF, so it counts two octets; a message
  // renamed after the snapshot is sized by its present name, a vanished
  // one has none; a RETR before any STAT sizes its message alone.
  Put("20261214000000000000001.in", "A\n\nB\n");
  Put("20261214000000000000002.in", "A\r\n\r\nB\r\n");
  Put("20261214000000000000003.in", "A\r\n\nB\n");
  std::string renamed = Put("20261214000000000000004.in", "x\ny\n");
  std::string vanished = Put("20261214000000000000005.in", "gone\n");
  ZRPop3Maildrop first;
  ASSERT_TRUE(first.Open(inbox, 0));
  EXPECT_EQ(first.SizeOf(1), 8u);
  ZRPop3Maildrop drop;
  ASSERT_TRUE(drop.Open(inbox, 0));
  ASSERT_EQ(rename(renamed.c_str(), (renamed + "_s").c_str()), 0);
  ASSERT_EQ(unlink(vanished.c_str()), 0);
  drop.Sized();
  EXPECT_EQ(drop.Get(1)->size, 8u);
  EXPECT_EQ(drop.Get(2)->size, 8u);
  EXPECT_EQ(drop.Get(3)->size, 8u);
  EXPECT_EQ(drop.Get(4)->size, 6u);
  EXPECT_EQ(drop.Get(5)->size, 0u);
  EXPECT_EQ(drop.TotalSize(), 30);
}

TEST_F(ZRPop3MaildropTest, AMessageRenamedMeanwhileIsFoundAndAVanishedOneIsGone) {
  std::string path = Put("20261214050000000000003.in", "x");
  Put("20261214050000000000004.in", "y");
  ZRPop3Maildrop drop;
  drop.Open(inbox, 0);
  ASSERT_EQ(rename(path.c_str(), (inbox + "/20261214050000000000003.in_sg").c_str()), 0);
  EXPECT_EQ(drop.PathOf(1), inbox + "/20261214050000000000003.in_sg");
  ASSERT_EQ(unlink((inbox + "/20261214050000000000004.in").c_str()), 0);
  EXPECT_EQ(drop.PathOf(2), "");
}

TEST_F(ZRPop3MaildropTest, CommitMovesOnlyThisSessionsDeletionsAndKeepsEveryFile) {
  Put("20261214050000000000001.in", "one");
  Put("20261214050000000000002.in.read", "two");  // left by an older session
  Put("20261214050000000000003.in", "three");
  zr::test::WriteFile(done + "/20261214050000000000001.in", "same name in another mailbox");
  ZRPop3Maildrop drop;
  drop.Open(inbox, 0);
  ASSERT_TRUE(drop.Delete(1));
  ASSERT_TRUE(drop.Delete(2));
  int failed = -1;
  ASSERT_TRUE(drop.Commit(done, true, &failed));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(zr::test::ReadFile(done + "/20261214050000000000001.in"), "same name in another mailbox");
  EXPECT_EQ(zr::test::ReadFile(done + "/20261214050000000000001-1.in"), "one");
  EXPECT_EQ(zr::test::ReadFile(done + "/20261214050000000000002.in"), "two");  // archived without ".read"
  EXPECT_TRUE(Exists(inbox + "/20261214050000000000003.in"));
  EXPECT_FALSE(Exists(inbox + "/20261214050000000000001.in"));

  // Without "Archive Mails" the name keeps (or gets) ".read".
  Put("20261214050000000000004.in", "four");
  ZRPop3Maildrop second;
  second.Open(inbox, 0);
  ASSERT_TRUE(second.Delete(2));
  ASSERT_TRUE(second.Commit(done, false));
  EXPECT_EQ(zr::test::ReadFile(done + "/20261214050000000000004.in.read"), "four");
}

TEST_F(ZRPop3MaildropTest, AFailedMoveKeepsTheMessageAndSaysSo) {
  Put("20261214050000000000001.in", "one");
  ZRPop3Maildrop drop;
  drop.Open(inbox, 0);
  ASSERT_TRUE(drop.Delete(1));
  int failed = 0;
  EXPECT_FALSE(drop.Commit(root + "/no-such-folder", true, &failed));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(zr::test::ReadFile(inbox + "/20261214050000000000001.in"), "one");
}

TEST(ZRPop3Maildrop, MailboxNamesFromOutsideAreOnePlainComponent) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"bob", true},          {"Bob.Smith@x.test", true}, {"a+b-c_d", true},  {"", false},
      {".hidden", false},     {"../x", false},            {"a/b", false},     {"a\\b", false},
      {"news", false},        {"NEWS", false},            {"pop3done", false}, {"Spam", false},
      {"a b", false},         {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRPop3Maildrop::IsOutsideMailboxName(c.name, "NEWS"), c.ok) << c.name;
}

}  // namespace
