// Places, clock, last error and randomness (see ZRSys.h).
#include "ZRSys.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::sys {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A pinned clock: pinned == false means the real clock is used.
std::atomic<bool> g_pinned{false};
std::atomic<int64_t> g_pinnedMs{0};

// A moved clock shared with other processes: $ZR_CLOCK_FILE names a file
// whose first 8 bytes hold the milliseconds (a native int64) the clock is
// ahead of the real one. Mapped once; null when there is none.
const volatile int64_t* MovedClock() {
  static const volatile int64_t* offset = [] () -> const volatile int64_t* {
    const char* path = getenv("ZR_CLOCK_FILE");
    if (!path || !*path) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    void* map = fstat(fd, &st) == 0 && st.st_size >= 8 ? mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<const volatile int64_t*>(map);
  }();
  return offset;
}

thread_local uint32_t t_lastError = 0;
thread_local int t_lastSocketError = 0;

}  // namespace

std::string ExecutableLinkTarget(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string path(buf, size_t(n));
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
  return path;
}

std::string ExecutablePath() { return ExecutableLinkTarget("/proc/self/exe"); }

std::string ProgramName() {
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

std::string ProgramFolder() {
  const char* home = getenv("ZR_HOME");
  if (home && *home) return StripTrailingSlash(home);
  if (*DefaultHome()) return StripTrailingSlash(DefaultHome());
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = slash == 0 ? "/" : exe.substr(0, slash);
  size_t s2 = dir.rfind('/');
  if (s2 != std::string::npos && dir.substr(s2 + 1) == "bin")
    return s2 == 0 ? "/" : dir.substr(0, s2);
  return dir;
}

std::string SysRoot() { return StripTrailingSlash(EnvOr("ZR_SYSROOT", "/")); }

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool aSlash = a.back() == '/';
  bool bSlash = b.front() == '/';
  if (aSlash && bSlash) return a + b.substr(1);
  if (aSlash || bSlash) return a + b;
  return a + "/" + b;
}

std::string RunDir() { return JoinPath(SysRoot(), "run/quillmere"); }
std::string EtcDir() { return JoinPath(SysRoot(), "etc/quillmere"); }
std::string LogDir() { return JoinPath(SysRoot(), "var/log/quillmere"); }

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirs(path.substr(0, slash), mode)) return false;
  }
  if (mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t NowMs() {
  if (g_pinned.load(std::memory_order_acquire)) return g_pinnedMs.load();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ms = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const volatile int64_t* moved = MovedClock();
  return moved ? ms + *moved : ms;
}

bool ClockMoved() { return MovedClock() != nullptr; }

int64_t Now() {
  int64_t ms = NowMs();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void SetNow(int64_t t) {
  g_pinnedMs.store(t * 1000);
  g_pinned.store(true, std::memory_order_release);
}

void AdvanceNow(int64_t seconds) {
  if (!g_pinned.load()) SetNow(Now());
  g_pinnedMs.fetch_add(seconds * 1000);
}

void ClearNow() { g_pinned.store(false, std::memory_order_release); }

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void LimitAllocatorArenas(int n) { mallopt(M_ARENA_MAX, n); }

void MapLargeBlocksApart(size_t bytes) {
  // A fixed bound stops the allocator's own moving of it; the heap's free
  // top goes back from the same size on.
  mallopt(M_MMAP_THRESHOLD, int(bytes));
  mallopt(M_TRIM_THRESHOLD, int(bytes));
}

void ReleaseFreeMemory() { malloc_trim(0); }

uint32_t LastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }
int LastSocketError() { return t_lastSocketError; }
void SetLastSocketError(int code) { t_lastSocketError = code; }

bool Random(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

uint64_t Random64() {
  uint64_t v = 0;
  return Random(&v, sizeof(v)) ? v : 0;
}

}  // namespace zr::sys
