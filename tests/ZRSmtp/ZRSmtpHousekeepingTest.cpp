// Cleaner, saver and statistics threads, driven by their wake-up events
// (never by their timers): statistics lines of 26 fields under one header
// per day, a table saved when the saver is woken, the cleaner's period and
// passes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ServiceSmtp.h"
#include "ZRGenericHandlerContext.h"
#include "ZRPlainTables.h"
#include "ZRSmtpTestSupport.h"
#include "ZRTableRegistry.h"
#include "ZRThreadCleanerSmtp.h"
#include "ZRThreadSaver.h"
#include "ZRThreadStatSmtp.h"

using namespace zrsmtp_test;

namespace {

using zr::test::CountOf;
using zr::test::CrLfLines;
using zr::test::Eventually;

size_t Fields(const std::string& line) {
  size_t count = 0;
  for (char c : line) count += c == ';';
  return line.empty() || line.back() != ';' ? 0 : count;
}

// Ends a thread the way the service does: the stop event, then its wake-up.
void StopThread(ZRThread& thread, ZREvent& wake) {
  ZRGlobalSmtp::GetInstance()->m_EventStopThreads.Set("test", __LINE__);
  wake.Set("test", __LINE__);
  EXPECT_EQ(thread.Wait(10000), zr::sys::kWaitObject0);
}

class ZRSmtpHousekeepingTest : public ::testing::Test {
 protected:
  void TearDown() override { zr::sys::ClearNow(); }
};

TEST_F(ZRSmtpHousekeepingTest, StatisticsLinesUnderOneHeaderPerDay) {
  setenv("TZ", "UTC0", 1);
  tzset();
  ReadSettings();
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  const int64_t day1 = 1700000000;  // 2023-11-14 22:13:20
  zr::sys::SetNow(day1);
  ZRThreadStatSmtp thread(-1, "ZRSmtpServer", nullptr, false);
  ASSERT_TRUE(thread.CreateRunning());
  std::string first = ZRThreadStatSmtp::FilePath("20231114");
  EXPECT_EQ(first, zr::test::Home() + "/Log/STAT_test_ZRSmtp_20231114.log");

  for (size_t passes = 1; passes <= 2; ++passes) {
    settings->m_EventStatistic.Set("test", __LINE__);
    ASSERT_TRUE(Eventually([&] { return CrLfLines(zr::test::ReadFile(first)).size() == passes + 1; })) << passes;
  }
  // The first pass after midnight starts the next day's file.
  zr::sys::SetNow(day1 + 7200);
  settings->m_EventStatistic.Set("test", __LINE__);
  std::string second = ZRThreadStatSmtp::FilePath("20231115");
  ASSERT_TRUE(Eventually([&] { return CrLfLines(zr::test::ReadFile(second)).size() == 2; }));
  StopThread(thread, settings->m_EventStatistic);

  std::vector<std::string> lines = CrLfLines(zr::test::ReadFile(first));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Date;Events;Mutex;Semaphores;Files;Threads;Basic Threads;Socket Accept;", 0), 0u);
  const std::string tail = "Smtp Sent;Retrieve Attempted;Retrieve Messages;";
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  for (const std::string& line : lines) EXPECT_EQ(Fields(line), 26u) << line;
  EXPECT_EQ(lines[1].rfind("14/11/2023 22:13:20;", 0), 0u) << lines[1];
  EXPECT_EQ(CrLfLines(zr::test::ReadFile(second))[0], lines[0]);
}

TEST_F(ZRSmtpHousekeepingTest, SaverWritesChangedTablesWhenWoken) {
  ReadSettings();
  WriteTable("LocalMailbox.txt", "");
  LoadTables();
  ZRGenericHandlerContext context;
  ZRLocalUserMailbox& boxes = ZRTableRegistry::Get<ZRLocalUserMailbox>();
  ASSERT_NE(boxes.Add(&context, "bob", true), 0u);
  ASSERT_TRUE(boxes.IsModified());

  ZRThreadSaver saver(-1, "ZRSmtpServer", nullptr, false);
  saver.SetService(ServiceSmtp::GetInstance());
  ASSERT_TRUE(saver.CreateRunning());
  // No pass at start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zr::test::ReadFile(ConfigFolder() + "/LocalMailbox.txt"), "");
  ZRGlobalSmtp::GetInstance()->m_EventSaver.Set("test", __LINE__);
  EXPECT_TRUE(Eventually([&] { return zr::test::ReadFile(ConfigFolder() + "/LocalMailbox.txt").find("bob|") != std::string::npos; }));
  // The file is in place a moment before the saver clears the table's mark.
  EXPECT_TRUE(Eventually([&] { return !boxes.IsModified(); }));
  StopThread(saver, ZRGlobalSmtp::GetInstance()->m_EventSaver);
  std::string log = DailyLog();
  EXPECT_NE(log.find("SAV: Saver Thread Starting..."), std::string::npos);
  EXPECT_NE(log.find("SAV: Saver Thread Ending..."), std::string::npos);
}

TEST_F(ZRSmtpHousekeepingTest, CleanerPeriodAndPasses) {
  ReadSettings({{"Clean Sent File After", "86400"}, {"Clean Log File After", "604800"}, {"Clean Smtp Delay", "3600"}});
  EXPECT_EQ(ZRThreadCleanerSmtp::DefaultPeriod(), 3600);
  ReadSettings({{"Clean Sent File After", "7200"}, {"Clean Smtp Delay", "90000"}});
  EXPECT_EQ(ZRThreadCleanerSmtp::DefaultPeriod(), 7200);

  ReadSettings({{"Sleep Before Start Cleaner", "0"}});
  auto cleaner = std::make_unique<ZRThreadCleanerSmtp>(-1, "ZRSmtpServer", nullptr, false);
  ASSERT_TRUE(cleaner->CreateRunning());
  // No delay: a pass at once; the event brings the next.
  ASSERT_TRUE(Eventually([] { return CountOf(DailyLog(), "CLR: Cleaner Thread Ending...") == 1; }));
  ZRGlobalSmtp::GetInstance()->m_EventCleaner.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([] { return CountOf(DailyLog(), "CLR: Cleaner Thread Ending...") == 2; }));
  StopThread(*cleaner, ZRGlobalSmtp::GetInstance()->m_EventCleaner);
  cleaner.reset();
  std::string log = DailyLog();
  EXPECT_EQ(CountOf(log, "CLR: Cleaner Thread Starting..."), 2u);
  EXPECT_NE(log.find("CLR: Terminating Cleaner Thread..."), std::string::npos);
}

TEST_F(ZRSmtpHousekeepingTest, CleanerDeletesOldSentFiles) {
  // The archive table's default rows take their ages from these settings: sent
  // files go after a day, messages in SmtpDone are archived after two.
  ReadSettings({{"Sleep Before Start Cleaner", "0"}, {"Clean Sent File After", "86400"}, {"Archive Files After", "172800"}});
  LoadTables();
  std::string done = ZRGlobalSmtp::GetInstance()->m_SmtpDoneDirectory;
  std::string sent = done + "/20200101000000000000001.sent";
  std::string kept = done + "/20200101000000000000002.in";
  zr::test::WriteFile(sent, "x");
  zr::test::WriteFile(kept, "y");
  // Ages count from a file's birth, which cannot be set back: the clock moves on instead.
  zr::sys::SetNow(zr::sys::Now() + 86400 + 43200);
  ZRThreadCleanerSmtp cleaner(-1, "ZRSmtpServer", nullptr, false);
  ASSERT_TRUE(cleaner.CreateRunning());
  EXPECT_TRUE(Eventually([&] { return !Exists(sent); }));
  StopThread(cleaner, ZRGlobalSmtp::GetInstance()->m_EventCleaner);
  zr::sys::ClearNow();
  EXPECT_TRUE(Exists(kept)) << "younger than its row's age";
}

}  // namespace
