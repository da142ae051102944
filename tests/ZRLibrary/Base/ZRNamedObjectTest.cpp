// ZREvent, ZRMutex, ZRSemaphore, ZRRessourceLock, ZRAutomaticLock, the
// object names and the security attributes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <memory>

#include "ZRAutomaticLock.h"
#include "ZREvent.h"
#include "ZRKernelName.h"
#include "ZRKernelObjects.h"
#include "ZRMutex.h"
#include "ZRRessourceLock.h"
#include "ZRSecurityAttributes.h"
#include "ZRSemaphore.h"
#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRDailyLog.h"

using zr::test::Contains;
using zr::test::DailyLog;
using zr::test::HelperPath;

using zr::test::Spawn;
using zr::test::WaitChild;

namespace {

std::string ReadyFile() {
  static int n = 0;
  return zr::test::TempRoot() + "/ready." + std::to_string(++n);
}

// Waits (bounded) until a helper has touched its ready file.
bool WaitReady(const std::string& file, pid_t child) {
  for (int i = 0; i < 2000; ++i) {
    if (access(file.c_str(), F_OK) == 0) return true;
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  WaitChild(pid, 5000);
}

// A lock that counts what is asked of it.
struct CountingLock : ZRBaseLock {
  int locks = 0, reads = 0, writes = 0, unlocks = 0, readUnlocks = 0, writeUnlocks = 0;
  bool Lock(const char*, int, int32_t, bool) override { return ++locks, true; }
  bool LockOrReturn(const char*, int, int32_t, bool) override { return ++locks, true; }
  bool UnLock(int32_t, bool) override { return ++unlocks, true; }
  bool Lock4Read(const char*, int, int32_t, bool) override { return ++reads, true; }
  bool UnLock4Read(int32_t, bool) override { return ++readUnlocks, true; }
  bool Lock4Write(const char*, int, int32_t, bool) override { return ++writes, true; }
  bool UnLock4Write(int32_t, bool) override { return ++writeUnlocks, true; }
};

}  // namespace

TEST(ZRKernelName, BuildersAndPrefixes) {
  struct {
    std::string built, want;
  } cases[] = {
      {ZRBuildObjectName("ZROva - ", "ZRSmtpServer", " - Event - ", "C:\\Config\\Table.txt"),
       "ZROva - ZRSmtpServer - Event - C:/Config/Table.txt"},
      {ZRBuildObjectName("ZROva - Event - ", nullptr, nullptr, "a\\b"), "ZROva - Event - a/b"},
      {ZRBuildObjectName("Ova - Mutex - ", nullptr, nullptr, std::string(400, 'x').c_str()),
       "Ova - Mutex - " + std::string(287 - 14, 'x')},
      {ZRLimitObjectName("As\\Given"), "As\\Given"},
      {ZRKernelObjectName("ZROva - Event - x"), "Global\\ZROva - Event - x"},
      {ZRKernelObjectName("Global\\ZRMail File X Semaphore"), "Global\\ZRMail File X Semaphore"},
      {ZRKernelObjectName("Global\\Global\\X"), "Global\\X"},
      {ZRKernelObjectName("Local\\X"), "Global\\X"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.want);
}

TEST(ZRSecurityAttributes, ObjectsAreNeverWorldWritable) {
  ZRSecurityAttributes sa(false, false);
  ASSERT_TRUE(sa.GetAttributes());
  EXPECT_EQ(sa.GetAttributes()->mode, 0660);
  ZREvent ev;
  ASSERT_TRUE(ev.OpenCreateNamed("mode check", true, false));
  struct stat st;
  ASSERT_EQ(stat(zr::sys::KernelObjectPath("Global\\ZROva - Event - mode check").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(ZRSecurityAttributes, NoStringConvertsLogsAndFallsBackToTheDefault) {
  // A program folder whose ACL.ini holds no usable kernel-object string.
  std::string home = zr::test::MakeTempDir("acl");
  std::string acl = "[Quillmere]\n";
  for (int i = 0; i < 8; ++i) acl += "K/Handles ACL v0.01 0" + std::to_string(i) + "=D:(X;;;;;ZZ)\n";
  ASSERT_TRUE(zr::sys::MakeDirs(home + "/ConfigACL", 0700));
  ASSERT_TRUE(zr::test::WriteFile(home + "/ConfigACL/ACL.ini", acl));
  chmod((home + "/ConfigACL/ACL.ini").c_str(), 0600);
  std::string out = zr::test::TempRoot() + "/dacl.txt";
  ASSERT_EQ(zr::test::Run({HelperPath("zrnamed_objects"), "dacl", out}, {"ZR_HOME=" + home}), 0);
  EXPECT_EQ(zr::test::ReadFile(out), "null 660") << "created with the default, still not world-writable";
  std::string log = DailyLog(home);
  EXPECT_TRUE(Contains(log, "SCA: Unable to Create Security Attributes 'D:(X;;;;;ZZ)'")) << log;
  EXPECT_TRUE(Contains(log, "EVT: Unable to create the DACL for ZROva - Event - dacl")) << log;
}

TEST(ZREvent, TwoProcessesOpeningOneOwnerAndNameShareOneEvent) {
  const char* owner = "ZRTest\\Owner";
  const char* name = "C:\\Quillmere\\Config\\Users.txt";
  ZREvent ev;
  ASSERT_TRUE(ev.OpenCreateForOwner(owner, name, false, false));
  EXPECT_STREQ(ev.GetName(), "ZROva - ZRTest/Owner - Event - C:/Quillmere/Config/Users.txt");
  EXPECT_FALSE(ev.IsSet());
  EXPECT_EQ(zr::test::Run({HelperPath("zrnamed_objects"), "set-event", owner, name}), 0);
  EXPECT_TRUE(ev.Lock("ZREventTest", __LINE__, 5000));
  EXPECT_FALSE(ev.IsSet()) << "an auto-reset event is consumed by the lock";
}

TEST(ZREvent, CreatedEventsStartUnsignalledAndLocksConsumeTheSignal) {
  ZREvent manual;
  ASSERT_TRUE(manual.OpenCreateNamed("initially set", true, true));
  EXPECT_FALSE(manual.IsSet()) << "a created event is reset at once";

  ZREvent opened;  // a second handle keeps the state it finds
  manual.Set("Test", 1);
  ASSERT_TRUE(opened.OpenCreateNamed("initially set", true, false));
  EXPECT_TRUE(opened.IsSet());
  EXPECT_TRUE(opened.IsSet()) << "IsSet does not consume a manual event";

  EXPECT_TRUE(manual.Lock("Test", 2, 0));
  EXPECT_FALSE(manual.Lock("Test", 3, 0)) << "the first lock reset the manual event";
  EXPECT_TRUE(manual.UnLock());
  EXPECT_TRUE(opened.IsSet()) << "UnLock sets the event";

  ZREvent none;
  EXPECT_FALSE(none.OpenCreateNamed(nullptr, true, false));
  EXPECT_FALSE(none.Set("Test", 4));
  EXPECT_TRUE(none.Lock("Test", 5, 0, false));
  EXPECT_FALSE(none.Lock("Test", 6, 20));
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "EVT: Error Lock without boolean by Test:5")) << log;
  EXPECT_TRUE(Contains(log, "EVT: Cannot Wait on a NULL Event")) << log;
}

TEST(ZRLocks, WaitWithoutHandleAndWithoutLimitPausesOneSecond) {
  ZRMutex none;
  // It pauses, and it returns (a wait without end would meet the test's
  // own time-out).
  int64_t start = zr::sys::MonotonicMs();
  EXPECT_FALSE(none.Lock("Test", 1, -1));
  EXPECT_GE(zr::sys::MonotonicMs() - start, 1000);
}

TEST(ZRMutex, LockTimeOutEndsTheProcessWith255AfterTwoLines) {
  std::string ready = ReadyFile();
  pid_t holder = Spawn({HelperPath("zrnamed_objects"), "hold-mutex", "queue", ready});
  ASSERT_TRUE(WaitReady(ready, holder));

  ZRMutex m("queue");
  EXPECT_STREQ(m.GetName(), "Ova - Mutex - queue");
  EXPECT_FALSE(m.LockOrReturn("ZRTest::Or", 10, 100));
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "MUT: Timeout for Mutex Ova - Mutex - queue")) << log;
  EXPECT_TRUE(Contains(log, "MUT: Previous Lock :0")) << log;

  zr::test::DailyLogMark before;
  EXPECT_EXIT(m.Lock("ZRTest::Lock", 20, 100), testing::ExitedWithCode(255), "");
  log = before.Since();
  EXPECT_TRUE(Contains(log, "MUT: Timeout for Mutex Ova - Mutex - queue")) << log;
  EXPECT_TRUE(Contains(log, "MUT: Previous Lock")) << log;
  KillAndReap(holder);
}

TEST(ZRMutex, AbandonedMutexIsReleasedAtOnce) {
  std::string ready = ReadyFile();
  pid_t holder = Spawn({HelperPath("zrnamed_objects"), "hold-mutex", "abandoned", ready});
  ASSERT_TRUE(WaitReady(ready, holder));
  ZRMutex m("abandoned");  // open before the holder dies, so the mutex lives on
  KillAndReap(holder);

  EXPECT_FALSE(m.Lock("ZRTest", 1, 2000));
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "MUT: Abandonned for Mutex Ova - Mutex - abandoned")) << log;
  EXPECT_EQ(m.GetHoldCount(), 0);
  // Nobody holds it now: another process gets it at once.
  EXPECT_EQ(zr::test::Run({HelperPath("zrnamed_objects"), "lock-mutex", "abandoned", "2000"}), 0);
}

TEST(ZRMutex, HoldCountsBelongToTheThread) {
  ZRMutex m("holds");
  EXPECT_TRUE(m.UnLock()) << "an unlock without a lock succeeds";
  ASSERT_TRUE(m.Lock("A", 1, 1000));
  ASSERT_TRUE(m.Lock("A", 2, 1000));
  EXPECT_EQ(m.GetHoldCount(), 2);
  std::thread other([&] {
    EXPECT_TRUE(m.UnLock()) << "releases nothing of the other thread's";
    EXPECT_FALSE(m.LockOrReturn("B", 3, 50)) << "still held by the first thread";
  });
  other.join();
  EXPECT_TRUE(m.UnLock());
  EXPECT_TRUE(m.UnLock());
  EXPECT_EQ(m.GetHoldCount(), 0);
  EXPECT_EQ(zr::test::Run({HelperPath("zrnamed_objects"), "lock-mutex", "holds", "2000"}), 0);
}

TEST(ZRMutex, ManyHeldAtOnceAndStaticMutexesAtExit) {
  std::vector<std::unique_ptr<ZRMutex>> all;
  for (int i = 0; i < 40; ++i) {
    all.push_back(std::make_unique<ZRMutex>(("many " + std::to_string(i)).c_str()));
    ASSERT_TRUE(all.back()->Lock("T", i, 1000));
  }
  for (auto& m : all) EXPECT_EQ(m->GetHoldCount(), 1);
  for (auto& m : all) EXPECT_TRUE(m->UnLock());
  for (auto& m : all) EXPECT_EQ(m->GetHoldCount(), 0);
  // A static mutex still held is released by its destructor after the
  // thread's own objects are gone: the process ends cleanly.
  EXPECT_EQ(zr::test::Run({HelperPath("zrnamed_objects"), "static-held", "static"}), 0);
}

TEST(ZRRessourceLock, ReaderWaitsWhileAnotherProcessWrites) {
  std::string ready = ReadyFile();
  pid_t writer = Spawn({HelperPath("zrnamed_objects"), "hold-write", "Table Users", ready, "3000"});
  ASSERT_TRUE(WaitReady(ready, writer));
  ZRRessourceLock rw("Table Users", 16);
  EXPECT_FALSE(rw.Lock4Read("Reader", 1, 50)) << "the writer holds the read mutex";
  EXPECT_TRUE(rw.Lock4Read("Reader", 2, 30000)) << "had once the writer let go";
  int status = WaitChild(writer, 30000);
  EXPECT_EQ(ExitCode(status), 0);
  EXPECT_EQ(rw.GetReadMutex().GetHoldCount(), 0) << "a reader holds nothing";
}

TEST(ZRRessourceLock, ReaderUnlockNeverConsumesTheWritersHold) {
  ZRRessourceLock rw("shared by threads", 16);
  ASSERT_TRUE(rw.Lock4Write("Writer", 1, 1000));
  std::thread reader([&] {
    EXPECT_FALSE(rw.Lock4Read("Reader", 2, 30));
    EXPECT_TRUE(rw.UnLock4Read());
  });
  reader.join();
  EXPECT_TRUE(rw.Lock4Read("Writer", 3, 0)) << "the writer itself may read";
  EXPECT_TRUE(rw.UnLock4Write());
  std::thread after([&] {
    EXPECT_TRUE(rw.Lock4Read("Reader", 4, 1000)) << "the writer's unlock released both";
    EXPECT_TRUE(rw.Lock4Write("Writer2", 5, 1000));
    EXPECT_TRUE(rw.UnLock4Write());
  });
  after.join();
}

TEST(ZRSemaphore, MaximumTwoRefusesAThirdAndLogsAReleasePastIt) {
  ZRSemaphore s;
  ASSERT_TRUE(s.InitSemaphoreNamed("pair", 2, 2));
  EXPECT_STREQ(s.GetName(), "ZROva - Semaphore - pair");
  EXPECT_TRUE(s.Lock("T", 1, 0));
  EXPECT_TRUE(s.Lock("T", 2, 0));
  EXPECT_FALSE(s.LockOrReturn("T", 3, 0));
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "SEM: Timeout for Semaphore ZROva - Semaphore - pair")) << log;
  EXPECT_TRUE(Contains(log, "SEM: Previous Lock T:2")) << log;
  EXPECT_EXIT(s.Lock("T", 4, 0), testing::ExitedWithCode(255), "") << "Lock treats it as a deadlock";

  // Someone gives the units back behind this object's back: its own
  // release now passes the maximum.
  zr::sys::Handle raw = zr::sys::OpenSemaphore("Global\\ZROva - Semaphore - pair");
  ASSERT_TRUE(raw);
  ASSERT_TRUE(zr::sys::ReleaseSemaphore(raw, 2, nullptr));
  zr::sys::CloseHandle(raw);
  EXPECT_FALSE(s.UnLock(2));
  log = DailyLog();
  EXPECT_TRUE(Contains(log, "SEM: Release Fails for Semaphore ZROva - Semaphore - pair"))
      << log;
  EXPECT_TRUE(s.UnLock()) << "nothing held: nothing released";
}

TEST(ZRSemaphore, CountsBelowOneAreRaisedAndUnlockGivesBackOnlyItsOwn) {
  ZRSemaphore s;
  ASSERT_TRUE(s.InitSemaphoreNamed("raised", 0, 0));
  EXPECT_EQ(s.GetInitialCount(), 1);
  EXPECT_EQ(s.GetMaximumCount(), 1);
  ZRSemaphore wide;
  ASSERT_TRUE(wide.InitSemaphore("Global\\wide", 3, 3));
  ASSERT_TRUE(wide.Lock("T", 1, 0));
  EXPECT_TRUE(wide.UnLock(3)) << "gives back the one unit held";
  EXPECT_EQ(wide.GetHoldCount(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(wide.LockOrReturn("T", 2, 0)) << i;
}

TEST(ZRAutomaticLock, HeldContextNeitherLocksNorUnlocks) {
  CountingLock lock;
  ZRGenericHandlerContext context;
  context.SetLocked(true);
  {
    ZRAutomaticLock a(&lock);
    EXPECT_TRUE(a.Lock(&context, "T", 1));
    EXPECT_FALSE(a.UnLock()) << "nothing was taken";
  }
  EXPECT_EQ(lock.locks + lock.unlocks, 0);
  EXPECT_TRUE(context.IsLocked()) << "the outer holder's mark stays";
}

TEST(ZRAutomaticLock, ReleasesWhatItTookThroughTheMatchingCall) {
  CountingLock lock;
  ZRGenericHandlerContext context;
  {
    ZRAutomaticLock a(&lock);
    EXPECT_TRUE(a.Lock4Write(&context, "T", 1));
    EXPECT_TRUE(context.IsLocked());
  }
  EXPECT_EQ(lock.writes, 1);
  EXPECT_EQ(lock.writeUnlocks, 1);
  EXPECT_FALSE(context.IsLocked());
  {
    ZRAutomaticLock a(&lock);
    EXPECT_TRUE(a.Lock4Read(nullptr, "T", 2));
    EXPECT_TRUE(a.UnLock());
    EXPECT_FALSE(a.UnLock()) << "released once";
    EXPECT_TRUE(a.Lock(nullptr, "T", 3, -1, false)) << "do-lock false: nothing";
  }
  EXPECT_EQ(lock.reads, 1);
  EXPECT_EQ(lock.readUnlocks, 1);
  EXPECT_EQ(lock.locks + lock.unlocks, 0);
  ZRAutomaticLock unbound(nullptr);
  EXPECT_FALSE(unbound.Lock(nullptr, "T", 4));
}

TEST(ZRNamedObjects, ObjectThatCannotBeCreatedEndsTheProgramWithCode1) {
  // A mutex holds the name: an event of that name can be neither opened
  // nor created.
  zr::sys::Handle clash = zr::sys::CreateMutex(nullptr, false, "Global\\ZROva - Event - clash");
  ASSERT_TRUE(clash);
  EXPECT_EXIT(
      {
        ZREvent ev;
        ev.OpenCreateNamed("clash", true, false);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_TRUE(Contains(DailyLog(), "EVT: Unable to create the Event ZROva - Event - clash"));
  std::string events = zr::test::ReadFile(zr::sys::EventLogPath());
  EXPECT_TRUE(Contains(events, "[0xC0020019]")) << events;
  EXPECT_TRUE(Contains(events, "ZROva - Event - clash")) << events;
  zr::sys::CloseHandle(clash);
}

// The folders the first program made are shared with every user of the
// suite's group: a program that runs as another of them creates its named
// objects and writes its log lines beside the first one's. (Made under the
// usual umask 022, which left them 0750 in the creator's group before.)
TEST(ZRNamedObjects, AnotherUserOfTheSuiteGroupUsesTheFoldersTheFirstMade) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  zr::test::ScopedUmask umask(022);
  zr::test::FreshInstall install;
  // The installation as a package leaves it: readable by the suite's group.
  for (const std::string& folder : {zr::test::TempRoot(), install.folder, install.home, install.sysroot}) {
    ASSERT_EQ(chown(folder.c_str(), uid_t(-1), zr::sys::SuiteGroup()), 0) << folder;
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0) << folder;
  }
  // The first program's first log line makes the log folder and, through
  // the shared counters, the run folder.
  ASSERT_EQ(zr::test::Run({HelperPath("zrtrace_writer"), install.home + "/Log", "1", "1", "1700000000"},
                          install.Env()),
            0);
  EXPECT_TRUE(zr::test::IsSharedFolder(install.home + "/Log"));

  // "nobody", with the suite's group as its only other group.
  zr::test::Identity other{65534, 65534, {zr::sys::SuiteGroup()}};
  EXPECT_EQ(zr::test::RunAs(other, {HelperPath("zrnamed_objects"), "event-and-log", "shared", "from another user"},
                            install.Env()),
            0);
  EXPECT_TRUE(Contains(DailyLog(install.home), "from another user"));
  struct stat st;
  bool found = false;
  if (DIR* d = opendir((install.home + "/Log").c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "zrnamed_objects_", 16) == 0)
        found = stat((install.home + "/Log/" + e->d_name).c_str(), &st) == 0 && st.st_uid == 65534;
    closedir(d);
  }
  EXPECT_TRUE(found) << "the other user's own log file";
}
