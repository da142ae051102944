#include "ZRRtlCounter.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRKernelObjects.h"
#include "ZRLockWaitCheck.h"
#include "ZRRtlFile.h"
#include "ZRRtlText.h"
#include "ZRSimpleSecurityAttributes.h"
#include "ZRSys.h"

namespace {

constexpr const char* kMutexName = "Global\\ZROva - Counter Mutex";
constexpr size_t kMaxPath = 511;

// The process-wide state of the counter.
struct CounterState {
  std::mutex guard;  // set-up and path
  bool setUp = false;
  zr::sys::Handle mutex = nullptr;
  bool defaultComputed = false;
  std::string path;
  std::atomic<uint32_t> last{0};
  std::atomic<uint32_t> sequence{0};
  std::atomic<int32_t> waitMs{60000};
};

CounterState& State() {
  static CounterState* state = new CounterState;  // never destroyed: used until the last exit
  return *state;
}

zr::sys::Handle CounterMutex() {
  CounterState& s = State();
  std::lock_guard<std::mutex> lock(s.guard);
  if (s.setUp) return s.mutex;
  s.setUp = true;  // tried once, whatever the outcome
  s.mutex = zr::sys::OpenMutex(kMutexName);
  if (!s.mutex) {
    const ZRSecurityRecord* security = ZRSimpleSecurityAttributes::GetHandleAttributes();
    s.mutex = zr::sys::CreateMutex(security ? &security->attributes : nullptr, false, kMutexName);
  }
  return s.mutex;
}

std::string CounterPath(const char* argument) {
  CounterState& s = State();
  std::lock_guard<std::mutex> lock(s.guard);
  if (s.defaultComputed) return s.path;
  if (argument && *argument) {
    std::string p = std::string(argument).substr(0, kMaxPath);
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    return p;
  }
  std::string folder = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Config");
  if (!ZRVerifyDirectory(folder.c_str())) ZRCreateDirectory(folder.c_str());
  s.path = zr::sys::JoinPath(folder, "Count.dat");
  s.defaultComputed = true;
  return s.path;
}

uint32_t FromBytes(const unsigned char b[4]) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void ToBytes(uint32_t v, unsigned char b[4]) {
  for (int i = 0; i < 4; ++i) b[i] = (v >> (8 * i)) & 0xFF;
}

// The value after value, within 1 to ZR_UNIQUE_NUMBER_MAX.
uint32_t Next(uint32_t value) { return value >= ZR_UNIQUE_NUMBER_MAX ? 1 : value + 1; }

uint32_t Fallback() {
  std::atomic<uint32_t>& last = State().last;
  uint32_t value = last.load();
  while (!last.compare_exchange_weak(value, Next(value))) {
  }
  return Next(value);
}

// Opens the counter file exclusively, creating it with the last value.
int OpenCounter(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) return -1;
    unsigned char bytes[4];
    ToBytes(State().last.load(), bytes);
    if (pwrite(fd, bytes, 4, 0) != 4) {
      close(fd);
      return -1;
    }
  }
  // The Windows original denied sharing; a lock keeps processes without
  // the mutex apart as well.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

// The counter file stays open between draws (a draw per message opens
// nothing), as long as the path still names the file it opened: a counter
// replaced or removed meanwhile is opened again.
struct OpenFile {
  std::mutex guard;
  std::string path;
  int fd = -1;
};

OpenFile& Kept() {
  static OpenFile* kept = new OpenFile;  // never destroyed: used until the last exit
  return *kept;
}

uint32_t ReadAndBump(const std::string& path, bool increment) {
  OpenFile& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.guard);
  if (kept.fd >= 0) {
    struct stat held, named;
    if (kept.path != path || fstat(kept.fd, &held) != 0 || stat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      close(kept.fd);
      kept.fd = -1;
    } else {
      while (flock(kept.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  if (kept.fd < 0) {
    kept.fd = OpenCounter(path);  // locked
    kept.path = path;
  }
  int fd = kept.fd;
  if (fd < 0) return Fallback();
  // The counter's file lock lasts until the file is closed.
  zr::sys::SuiteLockScope held("counter file lock");
  CounterState& s = State();
  unsigned char bytes[4];
  uint32_t value = pread(fd, bytes, 4, 0) == 4 ? FromBytes(bytes) : s.last.load();
  if (increment) value = Next(value);
  s.last.store(value);
  ToBytes(value, bytes);
  if (pwrite(fd, bytes, 4, 0) != 4) {
    // The caller still gets a number; the next call reads what is there.
  }
  flock(fd, LOCK_UN);
  return value;
}

// Formats the unique text of a value at the present local time.
char* FormatUnique(char* target, size_t capacity, uint32_t value) {
  if (!target || capacity == 0) return target;
  time_t now = time_t(zr::sys::Now());
  struct tm tm;
  localtime_r(&now, &tm);
  ZRFmtSafe(target, capacity, "%04d%02d%02d%02d%02d%02d%09u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec, value);
  return target;
}

}  // namespace

extern "C" {

uint32_t ZRGetUniqueNumberI(const char* counterPath, bool increment) {
  zr::sys::Handle mutex = CounterMutex();
  if (mutex) {
    // An abandoned mutex is ours now: the file was written whole or not at
    // all, so carry on and release it below like any other.
    uint32_t r = zr::sys::WaitForSingleObject(mutex, State().waitMs.load());
    if (r != zr::sys::kWaitObject0 && r != zr::sys::kWaitAbandoned) return Fallback();
  }
  uint32_t value = ReadAndBump(CounterPath(counterPath), increment);
  if (mutex) zr::sys::ReleaseMutex(mutex);
  return value;
}

bool ZRSetUniqueNumberI(const char* counterPath, uint32_t value) {
  zr::sys::Handle mutex = CounterMutex();
  if (mutex) {
    uint32_t r = zr::sys::WaitForSingleObject(mutex, State().waitMs.load());
    if (r != zr::sys::kWaitObject0 && r != zr::sys::kWaitAbandoned) return false;
  }
  bool ok = false;
  int fd = OpenCounter(CounterPath(counterPath));
  if (fd >= 0) {
    unsigned char bytes[4];
    ToBytes(value, bytes);
    ok = pwrite(fd, bytes, 4, 0) == 4;
    if (ok) State().last.store(value);
    close(fd);
  }
  if (mutex) zr::sys::ReleaseMutex(mutex);
  return ok;
}

char* ZRGetUniqueNumber(char* target, size_t capacity, const char* counterPath) {
  uint32_t value = ZRGetUniqueNumberI(counterPath, true);
  return FormatUnique(target, capacity, value);
}

char* ZRGetUniqueNumberNS(char* target, size_t capacity) {
  uint32_t value = State().sequence.fetch_add(1) % ZR_UNIQUE_NUMBER_MAX + 1;
  return FormatUnique(target, capacity, value);
}

void ZRSetUniqueNumberWait(int32_t timeoutMs) { State().waitMs.store(timeoutMs); }

}  // extern "C"
