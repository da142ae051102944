// No suite lock across a network wait (see ZRLockWaitCheck.h).
#include "ZRLockWaitCheck.h"

#if defined(ZR_LOCK_WAIT_CHECK)

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRSys.h"

// The sanitizers' own stack printer, where one is linked in.
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();

namespace zr::sys {

namespace {

// The locks a thread holds, by name, in the order taken (a few at most; a
// hold past the slots is counted without its name).
constexpr int kNamed = 8;
constexpr size_t kNameSize = 80;
struct Held {
  int count = 0;
  int named = 0;
  char names[kNamed][kNameSize] = {};
};
thread_local Held t_held;

std::atomic<bool> g_abort{true};
std::atomic<int> g_faults{0};
std::mutex g_namesLock;
std::string g_names;  // the faults' wait points, one a line
std::atomic<bool> g_keep{false};
std::string g_kept;  // the holds noted while g_keep is on, one a line

void Fault(const char* what, bool fatal = true) {
  std::string locks;
  for (int i = 0; i < t_held.named; ++i) locks += std::string(i ? ", " : "") + "\"" + t_held.names[i] + "\"";
  if (t_held.count > t_held.named) locks += (locks.empty() ? "" : ", ") + std::to_string(t_held.count - t_held.named) + " more";
  std::string line = "LCK: " + std::string(what ? what : "a network wait") + " while this thread holds " + locks;
  g_faults.fetch_add(1);
  {
    std::lock_guard<std::mutex> names(g_namesLock);
    g_names += std::string(what ? what : "?") + "\n";
  }
  if (!g_abort.load()) return;
  if (!fatal) {
    std::string out = ProgramName() + ": " + line + "\n";
    ssize_t ignored = write(2, out.data(), out.size());
    (void)ignored;
    ReportEvent(ProgramName(), kEventLogWarningType, 0, 0, {"A child process waited for under a suite lock", line});
    return;
  }
  std::string out = ProgramName() + ": " + line + "\n";
  ssize_t ignored = write(2, out.data(), out.size());
  (void)ignored;
  ReportEvent(ProgramName(), kEventLogErrorType, 0, 0, {"A network wait under a suite lock", line});
  // Where the wait was made: the stack, before the abort ends everything.
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  abort();
}

}  // namespace

void NoteSuiteLock(int delta, const char* name) {
  Held& h = t_held;
  if (delta > 0 && g_keep.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> names(g_namesLock);
    g_kept += std::string(name ? name : "?") + "\n";
  }
  if (delta > 0) {
    if (h.named < kNamed && h.named == h.count) {
      snprintf(h.names[h.named], kNameSize, "%s", name ? name : "?");
      ++h.named;
    }
    ++h.count;
    return;
  }
  if (h.count == 0) return;
  --h.count;
  // The release's own name leaves the list (holds need not end in order);
  // without it, the last name goes once the names outnumber the holds.
  int at = -1;
  for (int i = h.named - 1; name && i >= 0; --i) {
    if (strncmp(h.names[i], name, kNameSize - 1) == 0) {
      at = i;
      break;
    }
  }
  if (at < 0 && h.named > h.count) at = h.named - 1;
  if (at < 0) return;
  for (int i = at; i + 1 < h.named; ++i) memcpy(h.names[i], h.names[i + 1], kNameSize);
  --h.named;
}

int SuiteLocksHeld() { return t_held.count; }

void NetworkWait(const char* what) {
  if (t_held.count > 0) Fault(what);
}

void ChildProcessWait(const char* what) {
  if (t_held.count > 0) Fault(what, false);
}

void SetNetworkWaitFaultsAbort(bool on) { g_abort.store(on); }
int NetworkWaitFaultsSeen() { return g_faults.load(); }

std::string TakeNetworkWaitFaults() {
  std::lock_guard<std::mutex> names(g_namesLock);
  std::string taken;
  taken.swap(g_names);
  return taken;
}

void SetSuiteLocksKept(bool on) { g_keep.store(on); }

std::string TakeSuiteLocksKept() {
  std::lock_guard<std::mutex> names(g_namesLock);
  std::string taken;
  taken.swap(g_kept);
  return taken;
}

}  // namespace zr::sys

#endif
