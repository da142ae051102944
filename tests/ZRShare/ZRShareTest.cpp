// The shared counters and address tables, in one process and across several.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRShare.h"
#include "ZRTestSupport.h"

using namespace zr::test;

namespace {

// Exercises the counters and address tables by direct calls in this process first, then through
// zrshare_worker children that attach to the same section. The section keeps its contents from one
// test to the next while this process is attached, so tests reset or zero what they use, or
// measure a difference. Tests that need a section nobody holds give their children another
// ZR_SYSROOT. ExitedZero judges those children, and rules out the failure value -1 before the wait
// macros read the status.
bool ExitedZero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

TEST(ZRShare, CounterValuesAndVision) {
  const int32_t id = 20;
  ZRShareResetCounter(id);
  ZRShareResetVision(id);
  ZRShareIncrement(id);
  ZRShareIncrement(id);
  ZRShareIncrement(id);
  ZRShareDecrement(id);
  // Three increments and one decrement leave a count of 2. The total adds up increments only, and
  // the maximum keeps the highest count reached, so both stay at 3.
  EXPECT_EQ(ZRShareGetCounter(id), 2);
  EXPECT_EQ(ZRShareGetTotal(id), 3);
  EXPECT_EQ(ZRShareGetMaximum(id), 3);
  EXPECT_EQ(*ZRShareGetCounterAddress(id), 2);
  EXPECT_EQ(*ZRShareGetTotalAddress(id), 3);
  EXPECT_EQ(*ZRShareGetMaximumAddress(id), 3);
  EXPECT_EQ(ZRShareGetVision(id), 3);  // alive at some moment since the last look
  // The look before this one restarted the mark at the current count, which is why a second look
  // gives 2 and no longer 3.
  EXPECT_EQ(ZRShareGetVision(id), 2);
  ZRShareSetVision(id, 9);
  ZRShareSetCounter(id, 7);
  // Setting the counter to 7 does not lower the mark of 9, because the mark holds the highest
  // value since the last look.
  EXPECT_EQ(ZRShareGetVision(id), 9);
  EXPECT_EQ(ZRShareGetCounter(id), 7);
}

TEST(ZRShare, OutOfRangeIsHarmless) {
  // Counter ids run from 0 to 63, so 64 is the first one past the end.
  for (int32_t id : {-1, 64, 1000}) {
    ZRShareIncrement(id);
    ZRShareDecrement(id);
    ZRShareSetCounter(id, 5);
    EXPECT_EQ(ZRShareGetCounter(id), 0);
    EXPECT_EQ(ZRShareGetTotal(id), 0);
    EXPECT_EQ(ZRShareGetMaximum(id), 0);
    EXPECT_EQ(ZRShareGetVision(id), 0);
    EXPECT_EQ(ZRShareGetCounterAddress(id), nullptr);
  }
  // There are 16 address tables of 8192 slots, so table 16 and slot 8192 are the first invalid
  // ones. A bad read yields the text "OOB" and not a null pointer.
  EXPECT_EQ(ZRShareSetIp(16, "1.2.3.4"), -1);
  EXPECT_EQ(ZRShareSetIp(-1, "1.2.3.4"), -1);
  EXPECT_STREQ(ZRShareGetIp(16, 0), "OOB");
  // A session whose address was never stored passes slot -1.
  EXPECT_STREQ(ZRShareGetIp(0, -1), "OOB");
  EXPECT_STREQ(ZRShareGetIp(0, 8192), "OOB");
  ZRShareResetIp(0, -1);
  ZRShareResetIp(0, 8192);
  ZRShareResetIp(99, 0);
  EXPECT_EQ(ZRShareGetIpsCount(16), 0);
}

TEST(ZRShare, Labels) {
  const struct {
    int32_t id;
    const char* label;
  } cases[] = {
      {0, "SHARE_POP3_TABLE"},            {5, "SHARE_SMTP_TABLE"},
      {7, "NOT KNOWN"},                   {8, "SHARE_RETR_TRIED_TABLE"},
      {11, "SHARE_MAIL_DONE_TABLE"},      {15, "SHARE_DUMMY_TABLE"},
      {16, "SHARE_SMTP_BASTHREAD_TABLE"}, {27, "SHARE_SMTP_SECTION_TABLE"},
      {28, "SHARE_SMTP_CONNECT_TABLE"},   {29, "NOT KNOWN"},
      {36, "SHARE_POP3_FILE_TABLE"},      {43, "SHARE_POP3_SECTION_TABLE"},
      {45, "NOT KNOWN"},                  {56, "SHARE_GUI_MANAGER_TABLE"},
      {59, "SHARE_GUI_SECTION_TABLE"},    {60, "SHARE_GUI_CONNECT_TABLE"},
      {63, "NOT KNOWN"},                  {-1, "NOT KNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ZRShareGetLabel(c.id), c.label) << c.id;
  // Id 16 has a label but no protocol name: labels cover counters, while protocol names stop at a
  // lower id.
  EXPECT_STREQ(ZRShareGetProtocol(16), "NOT KNOWN");
  EXPECT_STREQ(ZRShareGetProtocol(1), "SHARE_IMAP_TABLE");
}

TEST(ZRShare, AddressSlots) {
  const int32_t table = 3;
  // A slot of 32 bytes holds 31 characters and the terminator, which is why the text of 40
  // characters below comes back cut to 31.
  ASSERT_EQ(ZRShareGetItemSize(), 32);
  int32_t first = ZRShareSetIp(table, "192.0.2.1");
  int32_t second = ZRShareSetIp(table, "192.0.2.2");
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 1);
  ZRShareResetIp(table, first);
  EXPECT_STREQ(ZRShareGetIp(table, first), "");
  // The lowest free slot is reused; the count stays one past the highest used.
  EXPECT_EQ(ZRShareSetIp(table, std::string(40, 'x').c_str()), 0);
  EXPECT_EQ(ZRShareGetIpsCount(table), 2);
  EXPECT_EQ(std::string(ZRShareGetIp(table, 0)), std::string(31, 'x'));
  EXPECT_STREQ(ZRShareGetIp(table, 1), "192.0.2.2");
  // An empty text would leave its slot free for the next caller.
  EXPECT_EQ(ZRShareSetIp(table, ""), -1);
  EXPECT_EQ(ZRShareSetIp(table, nullptr), -1);
}

TEST(ZRShare, ZeroesAndInitialize) {
  ZRShareIncrement(30);
  ZRShareSetIp(4, "198.51.100.1");
  // This has to be the first ZRShareInitialize call in the process; a test that called it earlier
  // would turn this one into a call that does nothing.
  ZRShareInitialize();  // first call zeroes
  EXPECT_EQ(ZRShareGetCounter(30), 0);
  EXPECT_EQ(ZRShareGetIpsCount(4), 0);
  ZRShareIncrement(30);
  ZRShareInitialize();  // later calls do nothing
  EXPECT_EQ(ZRShareGetCounter(30), 1);
  ZRShareSetIp(4, "198.51.100.1");
  ZRShareZeroes();
  EXPECT_EQ(ZRShareGetCounter(30), 0);
  EXPECT_EQ(ZRShareGetTotal(30), 0);
  EXPECT_EQ(ZRShareGetMaximum(30), 0);
  EXPECT_EQ(ZRShareGetIpsCount(4), 0);
  EXPECT_STREQ(ZRShareGetIp(4, 0), "");
  EXPECT_STREQ(ZRShareGetSignature(), "4.9.07.020");
}

TEST(ZRShareProcesses, IncrementsAreNeverLost) {
  const int32_t id = 40;
  ZRShareResetCounter(id);  // attached: the section outlives the workers
  // The total is compared as a difference, so whatever earlier use left in it does not matter.
  int32_t totalBefore = ZRShareGetTotal(id);
  std::vector<pid_t> workers;
  for (int i = 0; i < 4; ++i) workers.push_back(Spawn({HelperPath("zrshare_worker"), "inc", "40", "100000"}));
  for (pid_t p : workers) ASSERT_TRUE(ExitedZero(WaitChild(p, 60000)));
  // Four workers add 100000 each. An increment that was not atomic would lose updates between
  // processes and end below 400000.
  EXPECT_EQ(ZRShareGetCounter(id), 400000);
  EXPECT_EQ(ZRShareGetTotal(id) - totalBefore, 400000);
  // The maximum only has to reach one worker's share, a looser demand than the exact counter and
  // total.
  EXPECT_GE(ZRShareGetMaximum(id), 100000);
}

TEST(ZRShareProcesses, ConcurrentFillersNeverShareASlot) {
  const int32_t table = 6;
  ZRShareZeroes();
  std::vector<pid_t> workers;
  // Four times 2048 texts fill the 8192 slots exactly. The tags w0 to w3 make each text unique, as
  // in "w2.17", so two workers writing to one slot would show up as a missing text in the set.
  for (int i = 0; i < 4; ++i)
    workers.push_back(Spawn({HelperPath("zrshare_worker"), "fill", "6", "2048", "w" + std::to_string(i)}));
  for (pid_t p : workers) ASSERT_TRUE(ExitedZero(WaitChild(p, 60000)));
  EXPECT_EQ(ZRShareGetIpsCount(table), 8192);
  std::set<std::string> texts;
  for (int32_t slot = 0; slot < 8192; ++slot) texts.insert(ZRShareGetIp(table, slot));
  EXPECT_EQ(texts.size(), 8192u);  // every text stored, none overwritten
  EXPECT_EQ(texts.count(""), 0u);
  EXPECT_EQ(ZRShareSetIp(table, "one too many"), -1);
}

TEST(ZRShareProcesses, SectionLivesWhileSomeoneIsAttached) {
  // A sysroot of its own: this test process is not attached there.
  std::string sysroot = MakeTempDir("sysroot");
  std::string root = "ZR_SYSROOT=" + sysroot;
  std::string worker = HelperPath("zrshare_worker");
  ASSERT_EQ(zr::test::Run({worker, "inc", "21", "5"}, {root}), 0);
  EXPECT_EQ(zr::test::Run({worker, "expect", "21", "0"}, {root}), 0);  // nobody kept it: zeroed

  std::string marker = sysroot + "/attached";
  pid_t holder = Spawn({worker, "hold", "30", marker}, {root});
  ASSERT_GT(holder, 0);
  // The holder writes the marker only after it has attached, so a filled marker proves that the
  // section is held. The loop gives it 5000 naps of one millisecond.
  for (int i = 0; i < 5000 && ReadFile(marker).empty(); ++i) usleep(1000);
  ASSERT_FALSE(ReadFile(marker).empty());
  ASSERT_EQ(zr::test::Run({worker, "inc", "22", "5"}, {root}), 0);
  EXPECT_EQ(zr::test::Run({worker, "expect", "22", "5"}, {root}), 0);
  // SIGKILL lets the holder run no exit code, so letting go of the section cannot depend on a
  // clean shutdown. The wait that follows makes sure it is gone before the next worker looks.
  kill(holder, SIGKILL);  // a crashed holder leaves nothing behind either
  WaitChild(holder, 10000);
  EXPECT_EQ(zr::test::Run({worker, "expect", "22", "0"}, {root}), 0);
}

// The first program to count makes the run folder shared by every user of
// the suite's group, whatever its umask.
TEST(ZRShareProcesses, FirstCounterMakesASharedRunFolder) {
  // A umask of 022 strips group write permission from new folders, so the worker has to set the
  // mode itself for the folders to be shared.
  ScopedUmask umask(022);
  FreshInstall install;
  ASSERT_EQ(zr::test::Run({HelperPath("zrshare_worker"), "inc", "0", "1"}, install.Env()), 0);
  EXPECT_TRUE(IsSharedFolder(install.sysroot + "/run"));
  EXPECT_TRUE(IsSharedFolder(install.sysroot + "/run/quillmere"));
}
