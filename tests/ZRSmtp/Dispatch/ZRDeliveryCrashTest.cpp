// A crash at any moment of the dispatcher's and the mover's work loses no
// message and leaves no half file: a worker running their passes over 120
// queued messages is killed with SIGKILL at random moments and started
// again, then run to the end. Every message reaches the INBOX (at least
// once, byte for byte), and no hidden or partial file is left in Mails or
// the INBOX.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRDeliveryTestSupport.h"

using namespace zrdelivery_test;

namespace {

// As the SMTP session writes a message: the Return-Path first.
std::string Text(int i) {
  return "Return-Path: <s@remote.test>\r\n" +
         Message("192.0.2.77", "", "message number " + std::to_string(i) + "\r\n" + std::string(size_t(i) * 37, 'x') + "\r\n");
}

TEST(ZRDeliveryCrashTest, KilledAtRandomMomentsThenRestarted) {
  Install({}, "bob@localdomain|bob|||1|\r\n");
  const int kMessages = 120;
  for (int i = 0; i < kMessages; ++i) {
    char stem[32];
    snprintf(stem, sizeof stem, "20240101120000%09d", i + 1);
    Put(Folder("Received/") + stem + ".in", Text(i));
    Put(Folder("Received/") + stem + ".rcpt", "<s@remote.test\r\n>bob@localdomain\r\n");
  }
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(2000, 60000);
  std::string worker = zr::test::HelperPath("zrdelivery_worker");
  for (int round = 0; round < 12; ++round) {
    pid_t pid = zr::test::Spawn({worker, "loop"});
    ASSERT_GT(pid, 0);
    usleep(useconds_t(delay(random)));
    kill(pid, SIGKILL);
    zr::test::WaitChild(pid, 10000);
  }
  ASSERT_EQ(zr::test::Run({worker}, {}, 120000), 0);

  std::set<std::string> wanted;
  for (int i = 0; i < kMessages; ++i) wanted.insert(Text(i));
  std::string inbox = Folder("Pop3Mail/bob/INBOX");
  std::set<std::string> found;
  for (const std::string& name : Names(inbox)) {
    // The store's own state files; a kill while one is replaced leaves its
    // temporary, which the next write reuses.
    if (name.rfind(".zr", 0) == 0) continue;
    ASSERT_TRUE(ZRMailStore::IsMessageName(name)) << name;
    std::string text = zr::test::ReadFile(inbox + "/" + name);
    EXPECT_EQ(wanted.count(text), 1u) << name << " is not one of the messages, whole";
    found.insert(text);
  }
  EXPECT_EQ(found.size(), size_t(kMessages));
  for (const std::string& name : Names(Folder("Mails/bob"))) ADD_FAILURE() << "left in Mails: " << name;
  // Nothing is left to be dispatched again. A kill between the first and the
  // last move of a finished set makes the next start dispatch it again and
  // find its name taken in SmtpDone; the recipients file is then set aside
  // (".rcpt.err"), as for any name taken there, and never read again.
  for (const std::string& name : Names(Folder("Received"))) {
    bool setAside = name.size() > 9 && (name.ends_with(".rcpt.err") || name.ends_with(".rcpt.err2"));
    EXPECT_TRUE(name.find(".rcpt") == std::string::npos || setAside) << "left in Received: " << name;
  }
}

}  // namespace
