// The mail-access program's cleaner, saver and statistics threads, driven
// by their wake-up events (never by their timers): statistics lines of 28
// fields under one header per day, a changed table saved when the saver is
// woken, two saver passes in a row that cannot take the serialize mutex
// restarting the program, and a cleaner that runs at start and on its
// event and, without "Pop3 Cleaner Use Mutex", never waits for the mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "ServicePop3.h"
#include "ZRDirList.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRPlainTables.h"
#include "ZRPop3CommandLine.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"
#include "ZRThreadCleanerPop3.h"
#include "ZRThreadPop3Saver.h"
#include "ZRThreadStatPop3.h"

namespace {

using zr::test::CountOf;
using zr::test::CrLfLines;
using zr::test::Eventually;

std::string Config() { return zr::test::Home() + "/Config"; }

// Writes the keys into Config/ZRPop3Server.ini and prepares as the command
// line does (both settings objects, every table).
void Prepare(const std::string& pop3Keys = "") {
  zr::sys::MakeDirs(Config());
  zr::test::WriteFile(Config() + "/ZRPop3Server.ini", "[ZRPop3Server]\r\n" + pop3Keys);
  ZRPop3CommandLine::Prepare(ZRPop3CommandLine::Load::kAllTables);
}

size_t Fields(const std::string& line) {
  size_t count = 0;
  for (char c : line) count += c == ';';
  return line.empty() || line.back() != ';' ? 0 : count;
}

std::string DailyLog() {
  std::string text;
  std::string folder = zr::test::Home() + "/Log";
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*.log", &entries);
  for (const auto& e : entries) {
    if (e.name.rfind("JNL_", 0) != 0 && e.name.rfind("STAT_", 0) != 0) text += zr::test::ReadFile(folder + "/" + e.name);
  }
  return text;
}

// Ends a thread the way the service does: the stop event, then its wake-up.
void StopThread(ZRThread& thread, ZREvent& wake) {
  ZRGlobalPop3::GetInstance()->m_EventStopThreads.Set("test", __LINE__);
  wake.Set("test", __LINE__);
  EXPECT_EQ(thread.Wait(10000), zr::sys::kWaitObject0);
}

// Holds the serialize mutex on a thread of its own until destroyed.
class MutexHolder {
 public:
  MutexHolder() : m_Thread([this] {
      ZRMutex& mutex = ZRGlobalPop3::GetInstance()->m_MutexSerialize;
      mutex.Lock("MutexHolder", __LINE__);
      m_Held = true;
      while (!m_Release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      mutex.UnLock();
    }) {
    while (!m_Held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~MutexHolder() {
    m_Release = true;
    m_Thread.join();
  }

 private:
  std::atomic<bool> m_Held{false}, m_Release{false};
  std::thread m_Thread;
};

class ZRPop3HousekeepingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zr::sys::ClearNow();
    ZRThread::SetRestartModule("");
  }
};

TEST_F(ZRPop3HousekeepingTest, StatisticsLinesUnderOneHeaderPerDay) {
  setenv("TZ", "UTC0", 1);
  tzset();
  Prepare();
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  const int64_t day1 = 1700000000;  // 2023-11-14 22:13:20
  zr::sys::SetNow(day1);
  ZRThreadStatPop3 thread(-1, "ZRPop3Server", nullptr, false);
  ASSERT_TRUE(thread.CreateRunning());
  std::string first = zr::test::Home() + "/Log/STAT_test_ZRPop3_20231114.log";

  settings->m_EventStatistic.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([&] { return CrLfLines(zr::test::ReadFile(first)).size() == 2; }));
  // A deleted file comes back with its header.
  ASSERT_EQ(unlink(first.c_str()), 0);
  settings->m_EventStatistic.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([&] { return CrLfLines(zr::test::ReadFile(first)).size() == 2; }));
  settings->m_EventStatistic.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([&] { return CrLfLines(zr::test::ReadFile(first)).size() == 3; }));
  // The first pass after midnight starts the next day's file.
  zr::sys::SetNow(day1 + 7200);
  settings->m_EventStatistic.Set("test", __LINE__);
  std::string second = zr::test::Home() + "/Log/STAT_test_ZRPop3_20231115.log";
  ASSERT_TRUE(Eventually([&] { return CrLfLines(zr::test::ReadFile(second)).size() == 2; }));
  StopThread(thread, settings->m_EventStatistic);

  std::vector<std::string> lines = CrLfLines(zr::test::ReadFile(first));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Date;Events;Mutex;Semaphores;Files;Threads;Basic Threads;Socket Accept;Socket Connect;Socket;Pop3;Imap;"
            "Http;News;Thread Manager;Thread Managed;Directory;Critical Sections;Pop3 Maximum;Imap Maximum;"
            "Http Maximum;News Maximum;Pop3 Total;Imap Total;Http Total;News Total;Socket Maximum;Socket Total;");
  for (const std::string& line : lines) EXPECT_EQ(Fields(line), 28u) << line;
  EXPECT_EQ(lines[1].rfind("14/11/2023 22:13:20;", 0), 0u) << lines[1];
  EXPECT_EQ(CrLfLines(zr::test::ReadFile(second))[0], lines[0]);
  EXPECT_NE(DailyLog().find("STT: POP3 Statistics Thread Ending..."), std::string::npos);
}

TEST_F(ZRPop3HousekeepingTest, SaverWritesChangedTablesWhenWoken) {
  zr::sys::MakeDirs(Config());
  zr::test::WriteFile(Config() + "/BannedPop3.txt", "");
  Prepare();
  ZRGenericHandlerContext context;
  // The abuse counter of the mail-access side: a table its sessions change.
  ZRHostBannedPop3& banned = ZRTableRegistry::Get<ZRHostBannedPop3>();
  ASSERT_NE(banned.Add(&context, "192.0.2.7", true), 0u);
  ASSERT_TRUE(banned.IsModified());

  ZRThreadPop3Saver saver(-1, "ZRPop3Server", nullptr, false);
  saver.SetService(ServicePop3::GetInstance());
  ASSERT_TRUE(saver.CreateRunning());
  // No pass at start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zr::test::ReadFile(Config() + "/BannedPop3.txt"), "");
  ZRGlobalPop3::GetInstance()->m_EventSaver.Set("test", __LINE__);
  EXPECT_TRUE(Eventually([&] {
    return zr::test::ReadFile(Config() + "/BannedPop3.txt").find("192.0.2.7|") != std::string::npos;
  }));
  EXPECT_TRUE(Eventually([&] { return !banned.IsModified(); }));
  StopThread(saver, ZRGlobalPop3::GetInstance()->m_EventSaver);
  std::string log = DailyLog();
  EXPECT_NE(log.find("SAV: Saver Thread Starting..."), std::string::npos);
  EXPECT_NE(log.find("SAV: Saver Thread Ending..."), std::string::npos);
}

TEST_F(ZRPop3HousekeepingTest, TwoSaverLockFailuresInARowRestartTheProgram) {
  Prepare();
  std::string folder = zr::test::MakeTempDir("restart");
  std::string marker = folder + "/restarted";
  ASSERT_TRUE(zr::test::WriteFile(folder + "/restart.sh", "#!/bin/sh\necho \"$@\" >> '" + marker + "'\n"));
  chmod((folder + "/restart.sh").c_str(), 0700);
  ZRThread::SetRestartModule((folder + "/restart.sh").c_str());
  // The floor of "Mutex Time Out" is a minute: the test waits one second.
  ZRGlobalPop3::GetInstance()->m_MutexTimeOut = 1;

  ZRThreadPop3Saver saver(-1, "ZRPop3Server", nullptr, false);
  {
    MutexHolder holder;
    EXPECT_TRUE(saver.ExecutionLoop());
    EXPECT_EQ(saver.GetLockFailures(), 1);
    EXPECT_EQ(zr::test::ReadFile(marker), "");
    EXPECT_TRUE(saver.ExecutionLoop());
    EXPECT_TRUE(Eventually([&] { return zr::test::ReadFile(marker) == "-restart -automatic\n"; }));
  }
  EXPECT_EQ(CountOf(DailyLog(), "SAV: Saver Thread Locking Problems..."), 2u);
  // With the mutex free again a pass runs and the count starts over.
  EXPECT_TRUE(saver.ExecutionLoop());
  EXPECT_EQ(saver.GetLockFailures(), 0);
}

TEST_F(ZRPop3HousekeepingTest, CleanerRunsAtStartAndWhenWokenWithoutTheMutex) {
  Prepare();
  EXPECT_EQ(ZRThreadCleanerPop3::DefaultPeriod(), 3600);
  ZRGlobalPop3::GetInstance()->m_MutexTimeOut = 1;
  MutexHolder holder;  // "Pop3 Cleaner Use Mutex" 0: never waited for
  auto cleaner = std::make_unique<ZRThreadCleanerPop3>(-1, "ZRPop3Server", nullptr, false);
  ASSERT_TRUE(cleaner->CreateRunning());
  ASSERT_TRUE(Eventually([] { return CountOf(DailyLog(), "CLR: Cleaner Thread Ending...") == 1; }));
  ZRGlobalPop3::GetInstance()->m_EventCleaner.Set("test", __LINE__);
  ASSERT_TRUE(Eventually([] { return CountOf(DailyLog(), "CLR: Cleaner Thread Ending...") == 2; }));
  StopThread(*cleaner, ZRGlobalPop3::GetInstance()->m_EventCleaner);
  cleaner.reset();
  std::string log = DailyLog();
  EXPECT_EQ(CountOf(log, "CLR: Cleaner Thread Locking Problems..."), 0u);
  EXPECT_NE(log.find("CLR: Terminating Cleaner Thread..."), std::string::npos);

  Prepare("Clean Read File After=7200\r\nClean Pop3 Delay=90000\r\n");
  EXPECT_EQ(ZRThreadCleanerPop3::DefaultPeriod(), 7200);
}
}  // namespace
