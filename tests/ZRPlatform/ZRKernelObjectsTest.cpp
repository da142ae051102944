/*
 * Checks events, semaphores and mutexes with Windows-style calls, between threads and between
 * processes. Most cross-process tests start a helper program, wait until it has touched its ready
 * file, then signal an object or kill the helper and look at what a wait returns. Object names are
 * shared between processes, so each test uses names of its own and closes its handles, or a later
 * one would find old state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRKernelObjects.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;
using zr::test::HelperPath;
using zr::test::Spawn;
using zr::test::WaitChild;

namespace {

// Waits (bounded) until a helper has touched its ready file.
bool WaitReady(const std::string& file, pid_t child) {
  // Up to 1000 looks 5 ms apart, so at least 5 seconds. A helper that ends early stops the wait at
  // once; it is reaped by that check, so its pid must not be waited for again.
  for (int i = 0; i < 1000; ++i) {
    if (access(file.c_str(), F_OK) == 0) return true;
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A pid of -1 means that there is no process to wait for, either not started yet or already
// reaped.
struct Child {
  pid_t pid = -1;
  std::string ready;
};

// Puts the helper's path in front of the arguments and the ready file behind them: {"hold-mutex",
// name} runs as helper, hold-mutex, name, ready file. Process id and counter keep the file names
// apart, as a file left by an earlier helper would report the new one ready too soon.
Child StartHelper(std::vector<std::string> args) {
  static int n = 0;
  Child c;
  c.ready = zr::test::TempRoot() + "/ready." + std::to_string(getpid()) + "." + std::to_string(++n);
  args.insert(args.begin(), HelperPath("zrplat_kobj"));
  args.push_back(c.ready);
  c.pid = Spawn(args);
  return c;
}

// A process ended by a signal has no exit code; -1 keeps it from passing for a success.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// SIGKILL gives the helper no chance to release anything itself. Waiting for its end matters,
// since the tests go on to check what its death left behind.
void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  WaitChild(pid, 5000);
}

// A handle closed at scope end.
struct Scoped {
  // May be null when the create or open call failed; the destructor then has nothing to close.
  // Closing also happens when a failed ASSERT returns from the test early.
  Handle h;
  explicit Scoped(Handle handle) : h(handle) {}
  ~Scoped() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

TEST(ZRKernelObjects, ManualEventWakesEveryWaiterAcrossProcesses) {
  const char* name = "Global\\ZR test\\manual";
  Scoped ev(CreateEvent(nullptr, true, false, name));
  ASSERT_TRUE(ev.h);
  std::vector<Child> kids;
  // Each helper is ready before the event is set. One that has not quite entered its wait is still
  // released, because a manual event stays set.
  for (int i = 0; i < 3; ++i) {
    kids.push_back(StartHelper({"wait-event", name, "20000"}));
    ASSERT_TRUE(WaitReady(kids.back().ready, kids.back().pid));
  }
  ASSERT_TRUE(SetEvent(ev.h));
  for (auto& k : kids) EXPECT_EQ(ExitCode(WaitChild(k.pid, 10000)), 0);
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), kWaitObject0) << "a manual event stays set";
}

TEST(ZRKernelObjects, AutoResetEventReleasesExactlyOneWaiterPerSet) {
  const char* name = "Local\\zrtest-auto";
  Scoped ev(CreateEvent(nullptr, false, false, name));
  ASSERT_TRUE(ev.h);
  std::vector<Child> kids;
  for (int i = 0; i < 3; ++i) {
    kids.push_back(StartHelper({"wait-event", name, "20000"}));
    ASSERT_TRUE(WaitReady(kids.back().ready, kids.back().pid));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all three inside the wait
  // Counts the helpers that have ended so far. One that is reaped gets pid -1, so later calls
  // count it without waiting for it a second time.
  auto countDone = [&] {
    int done = 0;
    for (auto& k : kids) {
      if (k.pid < 0) {
        ++done;
        continue;
      }
      int status;
      if (waitpid(k.pid, &status, WNOHANG) == k.pid) {
        EXPECT_EQ(ExitCode(status), 0);
        k.pid = -1;
        ++done;
      }
    }
    return done;
  };
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(SetEvent(ev.h));
    // First waits up to about 2 seconds for the expected helper, then 100 ms more so that a second
    // one released by the same set would show up. Without that pause the count could be right just
    // because it was taken early.
    for (int i = 0; i < 400 && countDone() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(countDone(), expected);
  }
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), kWaitTimeout) << "each set was consumed";
}

TEST(ZRKernelObjects, WaitTimesOutNoEarlierThanAsked) {
  Scoped ev(CreateEvent(nullptr, true, false, "zrtest-timeout"));
  // Starts with no units and has no name, so the timing is checked for an unnamed object as well
  // as for a named one.
  Scoped sem(CreateSemaphore(nullptr, 0, 1, nullptr));
  for (Handle h : {ev.h, sem.h}) {
    int64_t start = MonotonicMs();
    EXPECT_EQ(WaitForSingleObject(h, 200), kWaitTimeout);
    // Just the lower bound is checked, as a busy machine may return much later.
    EXPECT_GE(MonotonicMs() - start, 200);
  }
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), kWaitTimeout);
}

TEST(ZRKernelObjects, SemaphoreCountsAndRefusesPostsPastItsMaximum) {
  Scoped sem(CreateSemaphore(nullptr, 1, 2, "zrtest-sem"));
  ASSERT_TRUE(sem.h);
  Scoped other(OpenSemaphore("zrtest-sem"));
  ASSERT_TRUE(other.h);
  int32_t previous = -1;
  // The semaphore starts at 1 of 2. This post through the second handle reports 1 and fills it, so
  // the next is refused. Two waits, one through each handle, then drain the shared count and the
  // third finds nothing.
  EXPECT_TRUE(ReleaseSemaphore(other.h, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(sem.h, 1, &previous));
  EXPECT_EQ(LastError(), kErrorTooManyPosts);
  EXPECT_EQ(WaitForSingleObject(sem.h, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(other.h, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(sem.h, 0), kWaitTimeout);
  // A post that would pass the maximum is refused whole: 3 on a count of 0 adds nothing, which the
  // previous count of 0 below confirms.
  EXPECT_FALSE(ReleaseSemaphore(sem.h, 3, nullptr));
  EXPECT_TRUE(ReleaseSemaphore(sem.h, 2, &previous));
  EXPECT_EQ(previous, 0);

  EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

TEST(ZRKernelObjects, SemaphoreUnitsOfADeadProcessComeBack) {
  const char* name = "zrtest-sem-dead";
  Scoped sem(CreateSemaphore(nullptr, 1, 1, name));
  Child k = StartHelper({"hold-semaphore", name});
  ASSERT_TRUE(WaitReady(k.ready, k.pid));
  EXPECT_EQ(WaitForSingleObject(sem.h, 0), kWaitTimeout) << "the helper holds the only unit";
  KillAndReap(k.pid);
  // The killed helper never posted its unit back, yet a waiter gets it within the 300 ms.
  EXPECT_EQ(WaitForSingleObject(sem.h, 300), kWaitObject0);
}

TEST(ZRKernelObjects, MutexOfAKilledProcessIsReportedAbandonedOnce) {
  const char* name = "Global\\zrtest-mutex";
  Scoped m(CreateMutex(nullptr, false, name));
  ASSERT_TRUE(m.h);
  Child k = StartHelper({"hold-mutex", name});
  ASSERT_TRUE(WaitReady(k.ready, k.pid));
  EXPECT_EQ(WaitForSingleObject(m.h, 50), kWaitTimeout);
  KillAndReap(k.pid);
  // An abandoned result still makes the caller the owner, so it has to be released like any other.
  // The next wait reports plain success, as the notice is given once.
  EXPECT_EQ(WaitForSingleObject(m.h, 5000), kWaitAbandoned);
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_EQ(WaitForSingleObject(m.h, 0), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(ZRKernelObjects, MutexIsRecursiveAndOwnedByOneThread) {
  // Created already owned, so the wait below raises the depth to 2 and two releases are needed.
  // The third one finds no owner and fails.
  Scoped m(CreateMutex(nullptr, true, "zrtest-recursive"));
  ASSERT_TRUE(m.h);
  EXPECT_EQ(WaitForSingleObject(m.h, 0), kWaitObject0);
  std::thread other([&] {
    // The same handle in another thread gives no claim: ownership goes by thread, for waiting and
    // for releasing.
    EXPECT_EQ(WaitForSingleObject(m.h, 0), kWaitTimeout);
    EXPECT_FALSE(ReleaseMutex(m.h));
    EXPECT_EQ(LastError(), kErrorNotOwner);
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_FALSE(ReleaseMutex(m.h));
  EXPECT_EQ(LastError(), kErrorNotOwner);

  // A thread that ends holding the mutex abandons it.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m.h, 0), kWaitObject0); }).join();
  // The thread was joined before this wait, so the mutex is abandoned although the process and the
  // handle live on.
  EXPECT_EQ(WaitForSingleObject(m.h, 1000), kWaitAbandoned);
  EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(ZRKernelObjects, ObjectLivesWhileAnyHandleIsOpen) {
  const char* name = "zrtest-lifetime";
  Handle ev = CreateEvent(nullptr, true, false, name);
  ASSERT_TRUE(ev);
  EXPECT_EQ(LastError(), kErrorSuccess);
  // Asks for an auto-reset event but gets the existing manual one. The last error tells the two
  // outcomes apart, since the call returns a handle either way. The wait below therefore does not
  // clear the event.
  Handle again = CreateEvent(nullptr, false, false, name);
  EXPECT_EQ(LastError(), kErrorAlreadyExists);
  SetEvent(again);
  EXPECT_EQ(WaitForSingleObject(ev, 0), kWaitObject0) << "one object, the creator's manual reset";
  CloseHandle(again);
  EXPECT_EQ(WaitForSingleObject(ev, 0), kWaitObject0);
  // This was the last handle, so the object goes with it and the name is free. The event created
  // next starts unset instead of inheriting the old state.
  CloseHandle(ev);
  EXPECT_EQ(OpenEvent(name), nullptr);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  Scoped fresh(CreateEvent(nullptr, true, false, name));
  EXPECT_EQ(LastError(), kErrorSuccess);
  EXPECT_EQ(WaitForSingleObject(fresh.h, 0), kWaitTimeout);

  // The same after every holder died: a crash leaves nothing set.
  const char* crashed = "zrtest-crashed";
  Child k = StartHelper({"set-event-and-hold", crashed});
  ASSERT_TRUE(WaitReady(k.ready, k.pid));
  {
    // The scope closes this handle before the helper is killed; left open, it would keep the event
    // alive and the name would still be found.
    Scoped live(OpenEvent(crashed));
    ASSERT_TRUE(live.h);
    EXPECT_EQ(WaitForSingleObject(live.h, 0), kWaitObject0);
  }
  KillAndReap(k.pid);
  EXPECT_EQ(OpenEvent(crashed), nullptr);
  Scoped reopened(CreateEvent(nullptr, true, false, crashed));
  EXPECT_EQ(LastError(), kErrorSuccess);
  EXPECT_EQ(WaitForSingleObject(reopened.h, 0), kWaitTimeout);
}

TEST(ZRKernelObjects, NamesShareOneNamespace) {
  EXPECT_EQ(KernelObjectPath("Global\\A b"), KernelObjectPath("Local\\A b"));
  EXPECT_EQ(KernelObjectPath("Global\\A b"), KernelObjectPath("A b"));
  EXPECT_NE(KernelObjectPath("a\\b"), KernelObjectPath("a/b"));
  EXPECT_NE(KernelObjectPath("a"), KernelObjectPath("A"));
  EXPECT_EQ(KernelObjectPath(""), "");
  std::string path = KernelObjectPath("x/../../y");
  // The last slash is the one right after the run folder, so slashes and ".." in a name cannot
  // lead out of it.
  EXPECT_EQ(path.rfind('/'), RunDir().size());

  Scoped ev(CreateEvent(nullptr, true, false, "Global\\zrtest-kind"));
  // One name stands for one object of one kind: a mutex or semaphore cannot take the name while
  // the event holds it.
  EXPECT_EQ(CreateMutex(nullptr, false, "zrtest-kind"), nullptr);
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  EXPECT_EQ(OpenSemaphore("zrtest-kind"), nullptr);

  struct stat st;
  ASSERT_EQ(stat(KernelObjectPath("zrtest-kind").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(stat(RunDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(02770)) << "the suite's users share the folder";

  std::string longName(400, 'n');
  // 400 characters are more than the 255 bytes a Linux file name usually may have, yet the name is
  // accepted; 600 are refused.
  Scoped longEv(CreateEvent(nullptr, true, false, longName.c_str()));
  EXPECT_TRUE(longEv.h);
  EXPECT_EQ(CreateEvent(nullptr, true, false, std::string(600, 'n').c_str()), nullptr);
}

TEST(ZRKernelObjects, AnonymousObjectsWakeThreads) {
  Scoped ev(CreateEvent(nullptr, false, false, nullptr));
  // An empty name makes an unnamed object, just as null does.
  Scoped m(CreateMutex(nullptr, false, ""));
  ASSERT_TRUE(ev.h && m.h);
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    if (WaitForSingleObject(ev.h, kInfinite) == kWaitObject0) ++woken;
  });
  // Gives the thread time to be inside its wait. The result does not hang on it, since an event
  // set too early stays set until one waiter takes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(ev.h);
  waiter.join();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(WaitForSingleObject(ev.h, 0), kWaitTimeout);
  EXPECT_EQ(WaitForSingleObject(m.h, kInfinite), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(m.h));
  EXPECT_EQ(OpenMutex(nullptr), nullptr);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), kWaitFailed);
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(ZRKernelObjects, WaitForMultipleObjects) {
  Scoped a(CreateEvent(nullptr, false, false, nullptr));
  Scoped b(CreateSemaphore(nullptr, 0, 5, "zrtest-multi"));
  Handle both[] = {a.h, b.h};
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), kWaitTimeout);
  ReleaseSemaphore(b.h, 1, nullptr);
  // The result carries the index of the object that ended the wait: the semaphore is at place 1 in
  // the array.
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 10), kWaitObject0 + 1);
  ReleaseSemaphore(b.h, 1, nullptr);
  // The semaphore has a unit but the event is not set, so waiting for both has to time out without
  // keeping that unit.
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 20), kWaitTimeout);
  EXPECT_EQ(WaitForSingleObject(b.h, 0), kWaitObject0) << "a failed all-wait gives back its units";
  ReleaseSemaphore(b.h, 1, nullptr);
  SetEvent(a.h);
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 20), kWaitObject0);
  // The successful wait for both used up the auto-reset event and the single unit, so neither is
  // left.
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), kWaitTimeout);
}
