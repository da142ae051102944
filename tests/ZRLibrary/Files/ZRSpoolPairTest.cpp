// Spool pair: queued in order, names drawn again on every kind of clash
// (never overwriting), a failed move leaving nothing queued, a failed write
// (file size limit) removing the pair, held pairs staying put, a pair
// withdrawn half-way, and what a writer that is gone left in Incoming.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <cctype>
#include <thread>
#include <vector>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRSpoolPair.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

class ZRSpoolPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    zr::sys::SetNow(kNow);
    incoming = zr::test::MakeTempDir("incoming");
    received = zr::test::MakeTempDir("received");
    counter = zr::test::MakeTempDir("config") + "/Count.dat";
    SetCounter(41);
  }
  void TearDown() override {
    zr::sys::ClearNow();
    ZRSpoolPair::SetMover(nullptr);
  }
  void SetCounter(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = char((value >> (8 * i)) & 0xff);
    zr::test::WriteFile(counter, bytes);
  }
  // The name the counter value gives at the fixed time.
  static std::string Name(uint32_t value) {
    time_t t = kNow;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%09u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, value);
    return text;
  }
  static constexpr int64_t kNow = 1700000000;
  std::string incoming, received, counter;
};

TEST_F(ZRSpoolPairTest, QueuesMessageThenRecipients) {
  ZRSpoolPair pair(incoming, received, counter);
  ASSERT_TRUE(pair.Create());
  EXPECT_EQ(pair.GetName(), Name(42));
  EXPECT_TRUE(pair.MessageFile().FilePut("Subject: x\n\nbody\n"));
  EXPECT_TRUE(pair.RecipientsFile().FilePut("<a@b.c\n>d@e.f\n"));
  ASSERT_TRUE(pair.Queue());
  EXPECT_TRUE(pair.IsQueued());
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(42) + ".in"), "Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(42) + ".rcpt"), "<a@b.c\r\n>d@e.f\r\n");
  EXPECT_FALSE(Exists(incoming + "/" + Name(42) + ".in"));
  EXPECT_FALSE(Exists(incoming + "/" + Name(42) + ".rcpt"));
}

TEST_F(ZRSpoolPairTest, TakenNamesDrawNewNumbers) {
  // Taken in Incoming, and in Received, before the pair is made.
  zr::test::WriteFile(incoming + "/" + Name(42) + ".in", "OLD");
  zr::test::WriteFile(received + "/" + Name(43) + ".rcpt", "OLD");
  ZRSpoolPair pair(incoming, received, counter);
  ASSERT_TRUE(pair.Create());
  EXPECT_EQ(pair.GetName(), Name(44));
  EXPECT_EQ(zr::test::ReadFile(incoming + "/" + Name(42) + ".in"), "OLD");

  // Taken in Received while the pair was written: N.in, then N.rcpt.
  zr::test::WriteFile(received + "/" + Name(44) + ".in", "OLD");
  ASSERT_TRUE(pair.Queue());
  EXPECT_EQ(pair.GetQueuedName(), Name(45));
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(44) + ".in"), "OLD");
  EXPECT_TRUE(Exists(received + "/" + Name(45) + ".in"));
  EXPECT_TRUE(Exists(received + "/" + Name(45) + ".rcpt"));

  ZRSpoolPair second(incoming, received, counter);
  ASSERT_TRUE(second.Create());
  EXPECT_EQ(second.GetName(), Name(46));
  EXPECT_TRUE(second.MessageFile().FilePut("new\n"));
  zr::test::WriteFile(received + "/" + Name(46) + ".rcpt", "OLD");
  ASSERT_TRUE(second.Queue());
  // The message moved on with its recipients file; the stray file is untouched.
  EXPECT_EQ(second.GetQueuedName(), Name(47));
  EXPECT_FALSE(Exists(received + "/" + Name(46) + ".in"));
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(46) + ".rcpt"), "OLD");
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(47) + ".in"), "new\r\n");
  EXPECT_TRUE(Exists(received + "/" + Name(47) + ".rcpt"));
}

bool RefuseMessages(const std::string& from, const std::string& to) {
  (void)from;
  if (to.size() > 3 && to.compare(to.size() - 3, 3, ".in") == 0) {
    errno = EACCES;
    return false;
  }
  return zr::sys::RenameNoReplace(from, to);
}

TEST_F(ZRSpoolPairTest, FailedMessageMoveQueuesNothing) {
  ZRSpoolPair::SetMover(RefuseMessages);
  ZRSpoolPair pair(incoming, received, counter);
  ASSERT_TRUE(pair.Create());
  EXPECT_TRUE(pair.MessageFile().FilePut("x\n"));
  EXPECT_FALSE(pair.Queue());
  EXPECT_FALSE(pair.IsQueued());
  EXPECT_EQ(pair.GetFailedTarget(), received + "/" + Name(42) + ".in");
  EXPECT_FALSE(Exists(received + "/" + Name(42) + ".rcpt"));
  // Nothing lost: both files wait in Incoming.
  EXPECT_TRUE(Exists(incoming + "/" + Name(42) + ".in"));
  EXPECT_TRUE(Exists(incoming + "/" + Name(42) + ".rcpt"));
}

TEST_F(ZRSpoolPairTest, FailedWriteRemovesThePair) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // The message file is synced by the caller, the recipients file beside
  // it on a helper thread: a short file fails the pair either way.
  for (bool recipients : {false, true}) {
    SCOPED_TRACE(recipients ? "recipients file" : "message file");
    ZRSpoolPair pair(incoming, received, counter);
    ASSERT_TRUE(pair.Create());
    std::string name = pair.GetName();
    struct rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    ZRFile& file = recipients ? pair.RecipientsFile() : pair.MessageFile();
    EXPECT_FALSE(file.FilePut(std::string(200, 'x').c_str())) << "the write past the limit fails at once";
    bool finished = pair.Finish();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(pair.Queue());
    EXPECT_FALSE(Exists(incoming + "/" + name + ".in"));
    EXPECT_FALSE(Exists(incoming + "/" + name + ".rcpt"));
    EXPECT_FALSE(Exists(received + "/" + name + ".rcpt"));
  }
}

TEST_F(ZRSpoolPairTest, PairsOfManyThreadsAreQueuedWhole) {
  constexpr int kThreads = 8, kPairs = 20;
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPairs; ++i) {
        ZRSpoolPair pair(incoming, received, counter);
        if (!pair.Create()) continue;
        std::string text = "message " + std::to_string(t) + "." + std::to_string(i) + "\n";
        EXPECT_TRUE(pair.MessageFile().FilePut(text.c_str()));
        EXPECT_TRUE(pair.RecipientsFile().FilePut(">a@b.c\n"));
        if (pair.Queue()) ++queued;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(queued.load(), kThreads * kPairs);
  std::vector<std::string> names = Names(received);
  EXPECT_EQ(names.size(), size_t(2 * kThreads * kPairs));
  for (const std::string& name : names)
    if (name.ends_with(".rcpt")) {
      EXPECT_EQ(zr::test::ReadFile(received + "/" + name), ">a@b.c\r\n");
      std::string message = zr::test::ReadFile(received + "/" + name.substr(0, name.size() - 5) + ".in");
      EXPECT_EQ(message.rfind("message ", 0), 0u) << name;
    }
}

TEST_F(ZRSpoolPairTest, HeldAndAbandonedPairs) {
  {
    ZRSpoolPair held(incoming, "", counter);
    ASSERT_TRUE(held.Create(nullptr, false));
    EXPECT_TRUE(held.MessageFile().FilePut("a\n"));
    ASSERT_TRUE(held.Queue());
  }
  EXPECT_EQ(zr::test::ReadFile(incoming + "/" + Name(42) + ".in"), "a\n");
  EXPECT_FALSE(Exists(incoming + "/" + Name(42) + ".rcpt"));
  {
    ZRSpoolPair abandoned(incoming, received, counter);
    ASSERT_TRUE(abandoned.Create());
  }
  EXPECT_FALSE(Exists(incoming + "/" + Name(43) + ".in"));
  EXPECT_FALSE(Exists(incoming + "/" + Name(43) + ".rcpt"));
}

TEST_F(ZRSpoolPairTest, WhatAGoneWriterLeftIsClearedAndALiveWritersIsNot) {
  // A pair still being written by this process: its marks keep it.
  ZRSpoolPair open(incoming, received, counter);
  ASSERT_TRUE(open.Create());
  EXPECT_TRUE(open.MessageFile().FilePut("being written\n"));
  // A writer gone in the middle of a message.
  zr::test::WriteFile(incoming + "/20230101000000000000001.in", "half a mess");
  zr::test::WriteFile(incoming + "/20230101000000000000001.rcpt", "<a@b.test\r\n");
  // One gone between its two moves: nothing was answered, both go.
  zr::test::WriteFile(received + "/20230101000000000000002.in", "whole\r\n");
  zr::test::WriteFile(incoming + "/20230101000000000000002.rcpt", "<a@b.test\r\n>c@d.test\r\n");
  // A crash before the queue folder's sync kept the second move alone.
  zr::test::WriteFile(incoming + "/20230101000000000000004.in", "whole too\r\n");
  zr::test::WriteFile(received + "/20230101000000000000004.rcpt", "<a@b.test\r\n>e@f.test\r\n");
  for (const std::string& name : Names(incoming)) {
    struct timespec old[2] = {{kNow - 60, 0}, {kNow - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (incoming + "/" + name).c_str(), old, 0), 0);
  }
  ZRSpoolPair::Cleared cleared = ZRSpoolPair::RemoveAbandoned(incoming, received, 10);
  EXPECT_EQ(cleared.completed, 1);
  EXPECT_EQ(cleared.removed, 2);
  std::vector<std::string> left = Names(incoming);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{open.GetName() + ".in", open.GetName() + ".rcpt"}));
  EXPECT_FALSE(Exists(received + "/20230101000000000000002.rcpt"));
  EXPECT_FALSE(Exists(received + "/20230101000000000000002.in"));
  EXPECT_EQ(zr::test::ReadFile(received + "/20230101000000000000004.in"), "whole too\r\n");
  // Recent files wait: their writer may not have marked them yet.
  zr::test::WriteFile(incoming + "/20230101000000000000003.in", "new");
  zr::sys::ClearNow();
  EXPECT_EQ(ZRSpoolPair::RemoveAbandoned(incoming, received, 10).removed, 0);
  EXPECT_TRUE(Exists(incoming + "/20230101000000000000003.in"));
}

TEST_F(ZRSpoolPairTest, ARecipientsFileIsReadableOnlyOnceItsWriterAnswersAndAHeldOneGoesBackAfterAKill) {
  // Queued: the readable name only, nothing held left behind.
  ZRSpoolPair pair(incoming, received, counter);
  ASSERT_TRUE(pair.Create());
  EXPECT_TRUE(pair.RecipientsFile().FilePut(">a@b.c\n"));
  ASSERT_TRUE(pair.Queue());
  std::vector<std::string> queued = Names(received);
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{Name(42) + ".in", Name(42) + ".rcpt"}));
  size_t all = 0;
  for (const auto& entry : std::filesystem::directory_iterator(received)) all += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(all, 2u);

  // What writers left held between the queue folder's sync and their
  // answer: on this machine's run by a writer that is gone (never
  // answered: the pair goes), by one that runs (it stays), and before a
  // restart of the machine (it may have been answered: it is shown).
  std::string boot;
  ASSERT_TRUE(zr::sys::ReadSmallFile("/proc/sys/kernel/random/boot_id", boot, 128));
  std::string mark;
  for (char c : boot)
    if (isxdigit(static_cast<unsigned char>(c)) && mark.size() < 16) mark += c;
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string killed = "20230101000000000000011", running = "20230101000000000000012",
                    restarted = "20230101000000000000013";
  for (const std::string& stem : {killed, running, restarted})
    zr::test::WriteFile(received + "/" + stem + ".in", "whole\r\n");
  zr::test::WriteFile(received + "/." + killed + ".rcpt." + std::to_string(gone) + "." + mark + ".held", ">k@b.c\r\n");
  zr::test::WriteFile(received + "/." + running + ".rcpt." + std::to_string(getpid()) + "." + mark + ".held",
                      ">r@b.c\r\n");
  zr::test::WriteFile(received + "/." + restarted + ".rcpt.4242.0123456789abcdef.held", ">s@b.c\r\n");
  ZRSpoolPair::Cleared cleared = ZRSpoolPair::RemoveAbandoned(incoming, received, 10);
  EXPECT_EQ(cleared.removed, 1);
  EXPECT_EQ(cleared.completed, 1);
  std::vector<std::string> left = Names(received);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{running + ".in", restarted + ".in", restarted + ".rcpt", Name(42) + ".in",
                                             Name(42) + ".rcpt"}));
  EXPECT_TRUE(Exists(received + "/." + running + ".rcpt." + std::to_string(getpid()) + "." + mark + ".held"));
  EXPECT_FALSE(Exists(received + "/." + killed + ".rcpt." + std::to_string(gone) + "." + mark + ".held"));
  EXPECT_EQ(zr::test::ReadFile(received + "/" + restarted + ".rcpt"), ">s@b.c\r\n");
}

TEST_F(ZRSpoolPairTest, WithdrawTakesBackAPairQueuedHalfWay) {
  ZRSpoolPair pair(incoming, received, counter);
  ASSERT_TRUE(pair.Create());
  EXPECT_TRUE(pair.MessageFile().FilePut("text\n"));
  EXPECT_TRUE(pair.RecipientsFile().FilePut(">a@b.test\n"));
  ASSERT_TRUE(pair.QueueMessage());
  EXPECT_EQ(Names(received).size(), 1u);
  EXPECT_TRUE(pair.Withdraw());
  EXPECT_TRUE(Names(received).empty());
  EXPECT_TRUE(Names(incoming).empty());
}

TEST_F(ZRSpoolPairTest, SessionLogTakesTheNumberAndATakenLogDrawsAgain) {
  std::string logs = zr::test::MakeTempDir("logs");
  zr::test::WriteFile(logs + "/" + Name(42) + ".log", "OLD");
  ZRFile log;
  ZRSpoolPair pair(incoming, received, counter);
  pair.SetLogFile(logs, &log);
  ASSERT_TRUE(pair.Create());
  EXPECT_EQ(pair.GetName(), Name(43));
  EXPECT_TRUE(pair.LogOpened());
  EXPECT_TRUE(log.FilePut("EHLO x\n"));
  EXPECT_TRUE(log.FileClose());
  EXPECT_EQ(zr::test::ReadFile(logs + "/" + Name(43) + ".log"), "EHLO x\r\n");
  EXPECT_EQ(zr::test::ReadFile(logs + "/" + Name(42) + ".log"), "OLD");
  // The pair drawn first for 42 left nothing behind.
  EXPECT_FALSE(Exists(incoming + "/" + Name(42) + ".in"));
  EXPECT_FALSE(Exists(incoming + "/" + Name(42) + ".rcpt"));

  // A log folder that cannot take the file leaves the pair without a log.
  ZRFile none;
  ZRSpoolPair unlogged(incoming, received, counter);
  unlogged.SetLogFile(logs + "/missing", &none);
  ASSERT_TRUE(unlogged.Create());
  EXPECT_FALSE(unlogged.LogOpened());
}

TEST_F(ZRSpoolPairTest, HalvesOfTheQueueAndKeptPairs) {
  ZRSpoolPair pair(incoming, received, counter);
  ASSERT_TRUE(pair.Create());
  EXPECT_TRUE(pair.RecipientsFile().FilePut(">a@b.c\n"));
  ASSERT_TRUE(pair.QueueMessage());
  EXPECT_TRUE(pair.IsMessageQueued());
  EXPECT_EQ(pair.QueuedMessagePath(), received + "/" + Name(42) + ".in");
  EXPECT_FALSE(Exists(received + "/" + Name(42) + ".rcpt"));
  // A check took the message away meanwhile, and the recipients file's
  // name is taken: the recipients file goes alone under a new number.
  unlink((received + "/" + Name(42) + ".in").c_str());
  zr::test::WriteFile(received + "/" + Name(42) + ".rcpt", "OLD");
  ASSERT_TRUE(pair.QueueRecipients());
  EXPECT_EQ(pair.GetQueuedName(), Name(43));
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(43) + ".rcpt"), ">a@b.c\r\n");
  EXPECT_EQ(zr::test::ReadFile(received + "/" + Name(42) + ".rcpt"), "OLD");

  {
    ZRSpoolPair kept(incoming, received, counter);
    ASSERT_TRUE(kept.Create());
    EXPECT_TRUE(kept.MessageFile().FilePut("partial\n"));
    kept.Keep();
  }
  EXPECT_EQ(zr::test::ReadFile(incoming + "/" + Name(44) + ".in"), "partial\r\n");
  EXPECT_TRUE(Exists(incoming + "/" + Name(44) + ".rcpt"));
}

}  // namespace
