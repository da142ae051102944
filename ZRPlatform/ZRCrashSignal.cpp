// Signal plumbing of the crash reporter: see ZRCrashSignal.h.
#include "ZRCrashSignal.h"
#include "ZRFileSys.h"
#include "ZRSharedMapGuard.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace zr::sys::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handler's own stack must hold the unwinder and the report writer;
// untouched pages cost nothing, so be generous.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kChildStackSize = 8 * 1024 * 1024;

struct sigaction g_previous[kSignalCount];
bool g_saved[kSignalCount] = {};
std::atomic<bool> g_installed{false};
ReportCallback g_report = nullptr;
// The thread that writes the report; it stays set afterwards, so one crash
// gives one report even when several threads fault together.
std::atomic<pid_t> g_owner{0};
std::atomic<bool> g_reported{false};

int IndexOf(int signo) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signo) return i;
  }
  return -1;
}

void SetDefault(int signo) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
}

// Hands the signal on as if we had never been there: the replaced actions
// come back, the replaced handler runs, or the default action ends the
// process. For a fault the default action strikes when the handler returns
// (the signal stays pending while it is blocked here), with the faulting
// instruction still in the core dump.
void PassOn(int signo, siginfo_t* info, void* ucontext) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_saved[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_installed = false;
  int index = IndexOf(signo);
  if (index >= 0 && g_saved[index]) {
    const struct sigaction& prev = g_previous[index];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(signo, info, ucontext);
      return;
    }
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL &&
        prev.sa_handler != SIG_IGN) {
      prev.sa_handler(signo);
      return;
    }
  }
  SetDefault(signo);
  raise(signo);
}

void OnCrash(int signo, siginfo_t* info, void* ucontext) {
  int savedErrno = errno;
  // A shared file another process cut short is no crash: the mapping
  // becomes private memory and the instruction runs again.
  if (zr::sys::MendSharedFault(signo, info)) {
    errno = savedErrno;
    return;
  }
  pid_t self = gettid();
  pid_t expected = 0;
  while (!g_owner.compare_exchange_strong(expected, self)) {
    // A fault inside our own report, or a second thread after the report:
    // no further report, only the usual end.
    if (expected == self || g_reported) {
      PassOn(signo, info, ucontext);
      errno = savedErrno;
      return;
    }
    expected = 0;
    SleepMs(20);
  }
  if (g_installed && g_report) g_report(signo, info, ucontext);
  g_reported = true;
  PassOn(signo, info, ucontext);
  errno = savedErrno;
}

// --- alternate stacks ---------------------------------------------------------

size_t PageSize() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

// The stack this thread got from GiveAltStack; freed when the thread ends.
struct AltStack {
  char* mapping = nullptr;
  size_t size = 0;
  ~AltStack() { Free(); }
  void Free() {
    if (!mapping) return;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 &&
        current.ss_sp == mapping + PageSize() && !(current.ss_flags & SS_ONSTACK)) {
      stack_t off = {};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(mapping, size);
    mapping = nullptr;
  }
};
thread_local AltStack t_altStack;

// --- child processes -------------------------------------------------------------

bool (*g_childWork)() = nullptr;
bool g_childResult = false;
ucontext_t g_childReturn;
ucontext_t g_childContext;

void ChildTrampoline() { g_childResult = g_childWork(); }

bool ForkAndWait(bool (*work)(), void (*ready)(pid_t child), int timeoutMs);

int64_t MonotonicMs() {
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True when the child exited with 0 (or was reaped by someone else, as
// when the program ignores SIGCHLD). Kills it after timeoutMs.
bool WaitOrKill(pid_t pid, int timeoutMs) {
  int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno == ECHILD) return true;
    if (r < 0 && errno != EINTR) return false;
    if (MonotonicMs() >= deadline) break;
    SleepMs(10);
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

// --- /proc/self/maps -------------------------------------------------------------

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
struct MapsLine {
  uint64_t start = 0;
  uint64_t end = 0;
  bool readable = false;
  const char* path = "";
};

uint64_t ParseHex(const char*& p) {
  uint64_t v = 0;
  for (;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint64_t>(c - 'A' + 10);
    else return v;
  }
}

bool ParseMapsLine(char* line, MapsLine* out) {
  const char* p = line;
  out->start = ParseHex(p);
  if (*p != '-') return false;
  ++p;
  out->end = ParseHex(p);
  while (*p == ' ') ++p;
  out->readable = *p == 'r';
  // Skip perms, offset, dev and inode: the path starts after five fields.
  for (int field = 0; field < 4; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  out->path = p;
  return true;
}

// Reads /proc/self/maps line by line with read(2) only.
class MapsReader {
 public:
  MapsReader() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~MapsReader() {
    if (fd_ >= 0) close(fd_);
  }
  // The next line without its '\n', or null at the end. Longer lines are cut.
  char* Next() {
    if (fd_ < 0) return nullptr;
    size_t used = 0;
    for (;;) {
      if (pos_ == fill_) {
        ssize_t n = read(fd_, chunk_, sizeof(chunk_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (used == 0) return nullptr;
          line_[used] = '\0';
          return line_;
        }
        pos_ = 0;
        fill_ = static_cast<size_t>(n);
      }
      char c = chunk_[pos_++];
      if (c == '\n') {
        line_[used] = '\0';
        return line_;
      }
      if (used + 1 < sizeof(line_)) line_[used++] = c;
    }
  }

 private:
  int fd_;
  char chunk_[4096];
  char line_[1024];
  size_t pos_ = 0;
  size_t fill_ = 0;
};

bool Readable(uint64_t from, uint64_t size, uint64_t mapStart, uint64_t mapEnd) {
  return from >= mapStart && from + size <= mapEnd && from + size >= from;
}

// Finds the loadable segment of a module mapped at moduleStart that holds
// the address, from the ELF program headers in memory.
void FindSegment(uint64_t address, uint64_t moduleStart, uint64_t firstEnd, ModuleSpot* spot) {
  if (!Readable(moduleStart, sizeof(Elf64_Ehdr), moduleStart, firstEnd)) return;
  const auto* ehdr = reinterpret_cast<const Elf64_Ehdr*>(moduleStart);
  if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_ident[EI_CLASS] != ELFCLASS64) return;
  if (ehdr->e_phentsize != sizeof(Elf64_Phdr)) return;
  uint64_t phdrs = moduleStart + ehdr->e_phoff;
  if (!Readable(phdrs, uint64_t{ehdr->e_phnum} * sizeof(Elf64_Phdr), moduleStart, firstEnd)) return;
  const auto* ph = reinterpret_cast<const Elf64_Phdr*>(phdrs);
  uint64_t bias = 0;
  bool haveBias = false;
  unsigned loadIndex = 0;
  for (unsigned i = 0; i < ehdr->e_phnum; ++i) {
    if (ph[i].p_type != PT_LOAD) continue;
    ++loadIndex;
    if (!haveBias) {
      bias = moduleStart - (ph[i].p_vaddr & ~(PageSize() - 1));
      haveBias = true;
    }
    uint64_t vaddr = address - bias;
    if (vaddr >= ph[i].p_vaddr && vaddr < ph[i].p_vaddr + ph[i].p_memsz) {
      spot->segment = loadIndex;
      spot->offset = vaddr - ph[i].p_vaddr;
      return;
    }
  }
}

void CopyText(char* target, size_t capacity, const char* source) {
  size_t n = 0;
  for (; source[n] && n + 1 < capacity; ++n) target[n] = source[n];
  target[n] = '\0';
}

}  // namespace

// --- installation ---------------------------------------------------------------

bool Install(ReportCallback report) {
  g_report = report;
  bool all = true;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action = {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    if (sigaction(kSignals[i], &action, &previous) != 0) {
      all = false;
      continue;
    }
    // A second Install keeps the actions replaced the first time.
    if (!(previous.sa_flags & SA_SIGINFO) || previous.sa_sigaction != OnCrash) {
      g_previous[i] = previous;
      g_saved[i] = true;
    }
  }
  g_installed = true;
  return all;
}

void Restore() {
  g_installed = false;
  for (int i = 0; i < kSignalCount; ++i) {
    if (!g_saved[i]) continue;
    struct sigaction current = {};
    if (sigaction(kSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnCrash) {
      sigaction(kSignals[i], &g_previous[i], nullptr);
      g_saved[i] = false;
    }
  }
}

bool GiveAltStack() {
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  size_t guard = PageSize();
  size_t total = kAltStackSize + guard;
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  // The lowest page stays unmapped for access, so overrunning the handler's
  // stack faults instead of writing over whatever lies below.
  mprotect(mapping, guard, PROT_NONE);
  stack_t stack = {};
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, total);
    return false;
  }
  t_altStack.Free();
  t_altStack.mapping = static_cast<char*>(mapping);
  t_altStack.size = total;
  return true;
}

void TakeAltStack() { t_altStack.Free(); }

// --- the line builder ----------------------------------------------------------

SafeLine& SafeLine::Add(const char* text) {
  return text ? Add(text, strlen(text)) : *this;
}

SafeLine& SafeLine::Add(const char* text, size_t length) {
  for (size_t i = 0; i < length && length_ + 1 < sizeof(buffer_); ++i) {
    buffer_[length_++] = text[i];
  }
  buffer_[length_] = '\0';
  return *this;
}

SafeLine& SafeLine::Hex(uint64_t value, int width) {
  char digits[17];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value && n < 16);
  for (int i = n; i < width; ++i) Add("0", 1);
  while (n > 0) Add(&digits[--n], 1);
  return *this;
}

SafeLine& SafeLine::Dec(uint64_t value) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n > 0) Add(&digits[--n], 1);
  return *this;
}

SafeLine& SafeLine::Fill(char c, size_t column) {
  while (length_ < column) Add(&c, 1);
  return *this;
}

bool WriteAll(int fd, const char* data, size_t size) { return zr::sys::WriteAll(fd, data, size); }

// --- modules and frames ----------------------------------------------------------

bool FindModule(uint64_t address, ModuleSpot* spot) {
  *spot = ModuleSpot();
  MapsReader maps;
  // Mappings of one module are adjacent; remember where its run began.
  static char runPath[sizeof(ModuleSpot::path)];
  runPath[0] = '\0';
  uint64_t runStart = 0;
  uint64_t runFirstEnd = 0;  // 0 when the run's first mapping cannot be read
  while (char* text = maps.Next()) {
    MapsLine line;
    if (!ParseMapsLine(text, &line)) continue;
    if (strcmp(line.path, runPath) != 0) {
      CopyText(runPath, sizeof(runPath), line.path);
      runStart = line.start;
      runFirstEnd = line.readable ? line.end : 0;
    }
    if (address < line.start || address >= line.end) continue;
    if (line.path[0] != '/') return false;
    spot->moduleStart = runStart;
    FindSegment(address, runStart, runFirstEnd, spot);
    if (spot->segment != 0) CopyText(spot->path, sizeof(spot->path), line.path);
    return spot->segment != 0;
  }
  return false;
}

size_t CaptureFrames(void* ucontext, Frame* frames, size_t max) {
  if (max == 0) return 0;
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(ucontext), UNW_INIT_SIGNAL_FRAME) != 0) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    frames[0].ip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    frames[0].sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    return 1;
#else
    return 0;
#endif
  }
  size_t n = 0;
  do {
    unw_word_t ip = 0;
    unw_word_t sp = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    frames[n].ip = ip;
    frames[n].sp = sp;
    ++n;
  } while (n < max && unw_step(&cursor) > 0);
  return n;
}

void WarmUpUnwinder() {
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return;
  for (int i = 0; i < 64 && unw_step(&cursor) > 0; ++i) {
  }
}

// --- child processes -------------------------------------------------------------

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool RunInChild(bool (*work)(), void (*ready)(pid_t child), int timeoutMs) {
  // A program that ignores SIGCHLD would have the child reaped behind our
  // back, and its outcome lost.
  struct sigaction chld = {};
  chld.sa_handler = SIG_DFL;
  sigemptyset(&chld.sa_mask);
  struct sigaction previousChld = {};
  sigaction(SIGCHLD, &chld, &previousChld);
  bool ok = ForkAndWait(work, ready, timeoutMs);
  sigaction(SIGCHLD, &previousChld, nullptr);
  return ok;
}

namespace {

bool ForkAndWait(bool (*work)(), void (*ready)(pid_t child), int timeoutMs) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return false;
  pid_t pid = _Fork();
  if (pid < 0) {
    close(gate[0]);
    close(gate[1]);
    return false;
  }
  if (pid == 0) {
    close(gate[1]);
    for (int signo : kSignals) SetDefault(signo);
    // The child waits for its own children, and a crash of the child leaves
    // no core file beside the real one.
    SetDefault(SIGCHLD);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char go = 0;
    while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    close(gate[0]);
    // The handler's stack is small and may be all that is left of a thread
    // whose own stack overflowed: work on a fresh one.
    void* stack = mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    g_childWork = work;
    if (stack == MAP_FAILED || getcontext(&g_childContext) != 0) _exit(work() ? 0 : 1);
    g_childContext.uc_stack.ss_sp = stack;
    g_childContext.uc_stack.ss_size = kChildStackSize;
    g_childContext.uc_link = &g_childReturn;
    makecontext(&g_childContext, ChildTrampoline, 0);
    if (swapcontext(&g_childReturn, &g_childContext) != 0) _exit(1);
    _exit(g_childResult ? 0 : 1);
  }
  close(gate[0]);
  if (ready) ready(pid);
  WriteAll(gate[1], "g", 1);
  close(gate[1]);
  return WaitOrKill(pid, timeoutMs);
}

}  // namespace

bool RunProgram(const char* const* argv, int fd, int timeoutMs) {
  pid_t pid = _Fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  return WaitOrKill(pid, timeoutMs);
}

}  // namespace zr::sys::crash
