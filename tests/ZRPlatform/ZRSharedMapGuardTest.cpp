// Shared files of the run folder that another process damages: a section
// cut short, shrunk, replaced or turned into a FIFO, and kernel objects cut
// short, never end the process that maps them; it goes on with a private
// copy holding what the file still held, and the event log names the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRKernelObjects.h"
#include "ZRSharedMapGuard.h"
#include "ZRSharedSection.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

namespace {

constexpr size_t kSize = 3 * 4096;

size_t EventLogSize() {
  struct stat st;
  return stat(EventLogPath().c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

std::string EventLogSince(size_t start) {
  std::string text = zr::test::ReadFile(EventLogPath());
  return start < text.size() ? text.substr(start) : std::string();
}

// Damages the file by path, as another process of the group would.
void Damage(const std::string& path, const std::string& how) {
  if (how == "truncate") {
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
  } else if (how == "shrink") {
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
  } else if (how == "replace") {
    std::string staged = path + ".new";
    int fd = open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(kSize)), 0);
    close(fd);
    ASSERT_EQ(rename(staged.c_str(), path.c_str()), 0);
  } else if (how == "fifo") {
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0660), 0);
  }
}

}  // namespace

TEST(ZRSharedMapGuard, ADamagedSectionBecomesAPrivateCopyAndIsNamed) {
  struct Case {
    const char* how;
    bool faults;        // a read past the new end would have raised SIGBUS
    uint32_t keptTail;  // the last page's value afterwards
  };
  const Case cases[] = {
      {"truncate", true, 0}, {"shrink", true, 0}, {"replace", false, 7}, {"fifo", false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string name = std::string("zrtest-guard-") + c.how;
    auto* block = static_cast<volatile uint32_t*>(AttachSharedSection(name, kSize, nullptr));
    ASSERT_NE(block, nullptr);
    const size_t last = (kSize - 4096) / sizeof(uint32_t);
    block[0] = 5;
    block[last] = 7;
    ASSERT_TRUE(CheckSharedMapping(const_cast<uint32_t*>(block)));
    size_t logged = EventLogSize();
    Damage(JoinPath(RunDir(), name), c.how);
    // The reads and writes go on in this process, past the file's new end
    // too; what the file still held is there.
    EXPECT_EQ(block[0], c.faults && std::string(c.how) == "truncate" ? 0u : 5u);
    EXPECT_EQ(block[last], c.keptTail);
    block[last] = 9;
    EXPECT_EQ(block[last], 9u);
    EXPECT_FALSE(CheckSharedMapping(const_cast<uint32_t*>(block)));
    // The private copy holds what the file still held, the first page too,
    // which no read faulted on.
    EXPECT_EQ(block[0], std::string(c.how) == "truncate" ? 0u : 5u);
    std::string events = EventLogSince(logged);
    EXPECT_NE(events.find("Shared section " + name), std::string::npos) << events;
    EXPECT_NE(events.find("0x8002001D"), std::string::npos) << events;
    // Said once.
    EXPECT_FALSE(CheckSharedMapping(const_cast<uint32_t*>(block)));
    EXPECT_EQ(EventLogSince(logged), events);
    unlink(JoinPath(RunDir(), name).c_str());
  }
}

TEST(ZRSharedMapGuard, ASectionFileOfTheWrongKindOrSizeIsNeverMapped) {
  std::string fifo = JoinPath(RunDir(), "zrtest-guard-kind");
  ASSERT_TRUE(MakeSharedFolder(RunDir()));
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  size_t logged = EventLogSize();
  EXPECT_EQ(AttachSharedSection("zrtest-guard-kind", kSize, nullptr), nullptr);
  EXPECT_NE(EventLogSince(logged).find("zrtest-guard-kind is no regular file"), std::string::npos);
  unlink(fifo.c_str());
}

TEST(ZRSharedMapGuard, ASectionHeldExclusivelyByAnotherIsGivenUpWithinItsBound) {
  // A member of the group keeps the section file's exclusive lock (as a
  // first attacher does for a moment): the attach waits a bounded time,
  // then this process counts alone and the event log names the holder.
  std::string name = "zrtest-guard-held";
  std::string path = JoinPath(RunDir(), name);
  ASSERT_TRUE(MakeSharedFolder(RunDir()));
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(kSize)), 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
  size_t logged = EventLogSize();
  int64_t start = MonotonicMs();
  EXPECT_EQ(AttachSharedSection(name, kSize, nullptr), nullptr);
  int64_t took = MonotonicMs() - start;
  EXPECT_GE(took, 9000);  // ended by its bound (the lock is never let go)
  std::string events = EventLogSince(logged);
  // (An open-file-description lock names no process in the system's
  // table: the file is named.)
  EXPECT_NE(events.find("Shared section " + name + " was held"), std::string::npos) << events;
  close(fd);
  unlink(path.c_str());
}

TEST(ZRSharedMapGuard, AChildCutsTheSectionWhileThisProcessWritesIt) {
  // Another process cuts the file again and again while this one writes
  // every page of it: no fault ends this one.
  const std::string name = "zrtest-guard-race";
  auto* block = static_cast<volatile uint8_t*>(AttachSharedSection(name, kSize, nullptr));
  ASSERT_NE(block, nullptr);
  std::string path = JoinPath(RunDir(), name);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 200; ++i) {
      if (truncate(path.c_str(), i % 2 ? 0 : off_t(kSize)) != 0) _exit(1);
      usleep(100);
    }
    _exit(0);
  }
  for (int round = 0; round < 2000; ++round)
    for (size_t at = 0; at < kSize; at += 4096) block[at] = uint8_t(round);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  block[kSize - 1] = 1;
  EXPECT_EQ(block[kSize - 1], 1);
  unlink(path.c_str());
}

TEST(ZRSharedMapGuard, KernelObjectsGoOnWhenTheirFilesAreCut) {
  // An event, a mutex and a semaphore whose files another process cuts to
  // nothing: each still works in this process (a private object of its
  // kind), and a new opener gets a fresh shared object under the name.
  Handle event = CreateEvent(nullptr, true, false, "zrtest-guard-event");
  Handle mutex = CreateMutex(nullptr, false, "zrtest-guard-mutex");
  Handle semaphore = CreateSemaphore(nullptr, 2, 2, "zrtest-guard-semaphore");
  ASSERT_TRUE(event && mutex && semaphore);
  for (const char* name : {"zrtest-guard-event", "zrtest-guard-mutex", "zrtest-guard-semaphore"})
    ASSERT_EQ(truncate(KernelObjectPath(name).c_str(), 0), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);  // manual: stays set
  EXPECT_EQ(WaitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), kWaitObject0);  // still recursive
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), kWaitObject0);
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  // The damaged file is made again for the next opener.
  Handle again = CreateEvent(nullptr, true, false, "zrtest-guard-event");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), kWaitTimeout);
  struct stat st;
  ASSERT_EQ(stat(KernelObjectPath("zrtest-guard-event").c_str(), &st), 0);
  EXPECT_GE(size_t(st.st_size), size_t(1));
  // Closing the damaged object's handle leaves the new file to its holder.
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(stat(KernelObjectPath("zrtest-guard-event").c_str(), &st), 0);
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_TRUE(CloseHandle(semaphore));
}
