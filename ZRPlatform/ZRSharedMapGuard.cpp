// Mappings of the run folder's files that survive the file (see
// ZRSharedMapGuard.h).
#include "ZRSharedMapGuard.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

enum State : int { kLive = 0, kDropping = 1, kDropped = 2 };
enum Reason : int { kNone = 0, kCutShort = 1, kReplaced = 2, kNotAFile = 3 };

// One guarded mapping. start is set last when a guard is taken and cleared
// first when it is given back, so the fault path, which reads without a
// lock, sees either a whole guard or none.
struct Guard {
  std::atomic<uintptr_t> start{0};
  size_t size = 0;
  int fd = -1;
  SharedMapRebuild rebuild = nullptr;
  uintptr_t cookie = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::atomic<int> state{kLive};
  std::atomic<int> reason{kNone};
  std::atomic<bool> reported{false};
  std::atomic<int64_t> lastCheckMs{0};
  char path[512] = {};
  char label[128] = {};
};

// Enough for every named kernel object a process keeps open at once; a
// mapping beyond it stays unguarded, as before.
constexpr size_t kGuards = 4096;
Guard g_guards[kGuards];
std::atomic<size_t> g_used{0};          // guards ever taken: the scan's end
std::atomic<int> g_unreported{0};       // drops whose event-log line is still to come
std::mutex g_table;                     // takes and gives back guards (normal context)
struct sigaction g_previous;
bool g_installed = false;

int64_t CoarseMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Guard* Find(uintptr_t address, bool inside) {
  size_t used = g_used.load(std::memory_order_acquire);
  for (size_t i = 0; i < used; ++i) {
    uintptr_t start = g_guards[i].start.load(std::memory_order_acquire);
    if (!start) continue;
    if (inside ? (address >= start && address - start < g_guards[i].size) : address == start) return &g_guards[i];
  }
  return nullptr;
}

// Puts private memory with the file's bytes in place of the mapping.
// Async-signal-safe. False only when no memory could be had.
bool Drop(Guard& g, Reason why) {
  int expected = kLive;
  if (!g.state.compare_exchange_strong(expected, kDropping)) {
    // Another thread is at it (or was): its copy serves this one too.
    while (g.state.load() == kDropping) sched_yield();
    return g.state.load() == kDropped;
  }
  void* start = reinterpret_cast<void*>(g.start.load());
  size_t size = g.size;
  bool placed = false;
  void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh != MAP_FAILED) {
    // Read through the descriptor, never through the mapping: a read
    // past the file's end gives nothing here instead of a fault.
    size_t done = 0;
    while (g.fd >= 0 && done < size) {
      ssize_t n = pread(g.fd, static_cast<char*>(fresh) + done, size - done, off_t(done));
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    // One step: every thread sees the shared pages or the private ones.
    placed = mremap(fresh, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, start) != MAP_FAILED;
    if (!placed) munmap(fresh, size);
  }
  if (!placed)
    placed = mmap(start, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  if (placed && g.rebuild) g.rebuild(start, g.cookie);
  g.reason.store(why);
  if (placed) g_unreported.fetch_add(1);
  g.state.store(placed ? kDropped : kLive);
  return placed;
}

void Report(Guard& g) {
  if (g.reported.exchange(true)) return;
  g_unreported.fetch_sub(1);
  const char* why = "was cut short";
  if (g.reason.load() == kReplaced) why = "was replaced or removed";
  if (g.reason.load() == kNotAFile) why = "is no longer a regular file";
  std::string text = std::string("Shared ") + g.label + " (" + g.path + ") " + why +
                     "; this process goes on with a private copy";
  fprintf(stderr, "%s\n", text.c_str());
  ReportEvent(ProgramName(), kEventLogWarningType, 0, kEventSharedSectionDropped, {text, ""});
}

void OnBus(int signo, siginfo_t* info, void* context) {
  int saved = errno;
  if (MendSharedFault(signo, info)) {
    errno = saved;
    return;
  }
  // Not ours: as if this handler had never been there.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(signo, info, context);
      errno = saved;
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signo);
    errno = saved;
    return;
  }
  // The default action strikes when the faulting instruction runs again.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  errno = saved;
}

void InstallHandler() {
  if (g_installed) return;
  struct sigaction action = {};
  action.sa_sigaction = OnBus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previous) == 0) g_installed = true;
}

}  // namespace

bool GuardSharedMapping(void* block, size_t size, int fd, const std::string& path, const std::string& label,
                        SharedMapRebuild rebuild, uintptr_t cookie) {
  if (!block || !size) return false;
  std::lock_guard<std::mutex> lock(g_table);
  InstallHandler();
  size_t used = g_used.load();
  Guard* free = nullptr;
  for (size_t i = 0; i < used && !free; ++i)
    if (!g_guards[i].start.load()) free = &g_guards[i];
  if (!free) {
    if (used == kGuards) return false;
    free = &g_guards[used];
  }
  Guard& g = *free;
  g.size = size;
  g.fd = fd;
  g.rebuild = rebuild;
  g.cookie = cookie;
  struct stat st;
  g.device = fd >= 0 && fstat(fd, &st) == 0 ? st.st_dev : 0;
  g.inode = fd >= 0 && fstat(fd, &st) == 0 ? st.st_ino : 0;
  g.state.store(kLive);
  g.reason.store(kNone);
  g.reported.store(false);
  g.lastCheckMs.store(0);
  snprintf(g.path, sizeof g.path, "%s", path.c_str());
  snprintf(g.label, sizeof g.label, "%s", label.c_str());
  g.start.store(reinterpret_cast<uintptr_t>(block), std::memory_order_release);
  if (&g == &g_guards[used]) g_used.store(used + 1, std::memory_order_release);
  return true;
}

void UnguardSharedMapping(const void* block) {
  std::lock_guard<std::mutex> lock(g_table);
  Guard* g = Find(reinterpret_cast<uintptr_t>(block), false);
  if (!g) return;
  // A drop not yet told is told now: the event happened.
  if (g->state.load() == kDropped) Report(*g);
  g->start.store(0, std::memory_order_release);
}

bool CheckSharedMapping(const void* block, int minIntervalMs) {
  if (g_unreported.load() > 0) {
    std::lock_guard<std::mutex> lock(g_table);
    size_t used = g_used.load();
    for (size_t i = 0; i < used; ++i)
      if (g_guards[i].start.load() && g_guards[i].state.load() == kDropped) Report(g_guards[i]);
  }
  Guard* g = Find(reinterpret_cast<uintptr_t>(block), false);
  if (!g) return true;
  if (g->state.load() != kLive) return false;
  int64_t now = CoarseMs();
  if (minIntervalMs > 0 && now - g->lastCheckMs.load() < minIntervalMs) return true;
  g->lastCheckMs.store(now);
  Reason why = kNone;
  struct stat st;
  if (g->fd >= 0 && fstat(g->fd, &st) == 0) {
    if (!S_ISREG(st.st_mode)) why = kNotAFile;
    else if (size_t(st.st_size) < g->size) why = kCutShort;
  }
  struct stat named;
  if (why == kNone && (lstat(g->path, &named) != 0 || named.st_dev != g->device || named.st_ino != g->inode))
    why = kReplaced;
  if (why == kNone) return true;
  if (Drop(*g, why)) {
    std::lock_guard<std::mutex> lock(g_table);
    Report(*g);
  }
  return false;
}

bool MendSharedFault(int signo, const siginfo_t* info) {
  if (signo != SIGBUS || !info) return false;
  Guard* g = Find(reinterpret_cast<uintptr_t>(info->si_addr), true);
  return g && Drop(*g, kCutShort);
}

}  // namespace zr::sys
