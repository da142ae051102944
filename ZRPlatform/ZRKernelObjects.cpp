// Named and anonymous kernel objects over shared files, futexes and robust
// pthread mutexes.
//
// A named object is the file RunDir()/"ko.<encoded name>", one page long,
// mapped MAP_SHARED. Every open handle holds an open-file-description read
// lock on it; a process that can take the write lock therefore knows that no
// handle is open anywhere, so the object does not exist in the Windows sense
// and is (re)initialised, or, when the last handle closes, removed. Opening,
// creating and closing one name is serialised by flock on one of 64 stripe
// files ("kolock.NN"), so a closer never unlinks a file that an opener has
// just opened. A crashed process's locks go with it, so an object whose
// holders all died is created afresh by the next opener.
//
// Events and semaphores wait on shared futexes (private ones for anonymous
// objects); a set wakes every waiter, and they race for the signal, so a
// waiter that times out at the same moment can never swallow a wake-up.
// Mutexes are robust, recursive, process-shared pthread mutexes:
// EOWNERDEAD is the abandoned wait. Semaphores keep a small table of the
// processes that hold units; a waiter whose wait runs long gives back the
// units of processes that no longer exist.
#include "ZRKernelObjects.h"
#include "ZRKernelObjectsInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRLockWaitCheck.h"
#include "ZREventLog.h"
#include "ZRRobustMutex.h"
#include "ZRSharedMapGuard.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

using namespace kobj;

// --- names ------------------------------------------------------------------

bool IsPlainNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == ' ';
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Percent-encodes every byte outside a plain set, so the file name is
// injective and free of '/'; long names keep a readable prefix plus a hash.
std::string EncodeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (IsPlainNameChar(c) && !(out.empty() && c == '.')) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() <= 200) return out;
  char hash[24];
  snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  return out.substr(0, 120) + hash;
}

// --- futexes ----------------------------------------------------------------

int FutexOp(bool shared, int op) { return shared ? op : (op | FUTEX_PRIVATE_FLAG); }

// Waits while *word == expected, until the absolute monotonic deadline
// (nullptr: no deadline).
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline, bool shared) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FutexOp(shared, FUTEX_WAIT_BITSET), expected,
          deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Wakes every sleeper of word. The sleeper counts itself before it checks
// the word in the kernel, and the waker stores the word before it reads the
// count (both sequentially consistent), so a sleeper is never missed.
void FutexWakeAll(std::atomic<uint32_t>* word, std::atomic<uint32_t>* waiters, bool shared) {
  if (waiters->load() == 0) return;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FutexOp(shared, FUTEX_WAKE), INT_MAX, nullptr,
          nullptr, 0);
}

timespec MonotonicDeadline(int32_t timeoutMs) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeoutMs / 1000;
  ts.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool Passed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

const timespec& Earlier(const timespec& a, const timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? a : b;
  return a.tv_nsec <= b.tv_nsec ? a : b;
}

// --- process identity for semaphore holders ----------------------------------

// Field 22 of /proc/<pid>/stat: the start time in clock ticks; 0 when the
// process does not exist.
uint64_t ProcessStartTime(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  const char* p = strrchr(buf, ')');  // the command name may hold spaces
  if (!p) return 0;
  int field = 2;
  for (; *p && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  return strtoull(p, nullptr, 10);
}

// Cached, and read again in a child made by fork.
uint64_t SelfStartTime() {
  static std::atomic<uint64_t> cached{0};
  static std::atomic<pid_t> cachedPid{0};
  pid_t self = getpid();
  if (cachedPid.load() != self) {
    cached.store(ProcessStartTime(self));
    cachedPid.store(self);
  }
  return cached.load();
}

bool ProcessAlive(pid_t pid, uint64_t startTime) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  uint64_t now = ProcessStartTime(pid);
  return now != 0 && now == startTime;
}

// --- the objects ----------------------------------------------------------------

void InitRobustMutex(pthread_mutex_t* m, bool shared, bool recursive) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

void InitBody(Shared* s, Kind kind, bool manualReset, bool initialState, int32_t initialCount,
              int32_t maximumCount, bool shared) {
  s->magic = kMagic;
  s->version = kVersion;
  s->kind = uint32_t(kind);
  switch (kind) {
    case Kind::Event:
      s->event.manual = manualReset ? 1 : 0;
      s->event.state.store(initialState ? 1 : 0);
      break;
    case Kind::Mutex:
      InitRobustMutex(&s->mutex.mutex, shared, true);
      break;
    case Kind::Semaphore:
      s->semaphore.count.store(uint32_t(initialCount));
      s->semaphore.maximum = maximumCount;
      InitRobustMutex(&s->semaphore.holderLock, shared, false);
      break;
  }
}

// The run folder is shared by the suite's programs, which may run as
// different users of the suite's group.
void EnsureRunDir() { MakeSharedFolder(RunDir()); }

// Serialises open, create and close of the names that hash to one stripe.
// Every user of the suite's group takes these locks, for moments; one that
// keeps a stripe stops no one for long: an open or create waits at most
// kOpenWaitMs, then fails (kErrorTimeout) with a line on stderr naming the
// lock file and its holder; a close waits at most kCloseWaitMs, then
// leaves the object's file to the next opener (who finds nobody holding
// it), so a process that ends closing its objects is not held at each.
class StripeLock {
 public:
  static constexpr int kOpenWaitMs = 10000;
  static constexpr int kCloseWaitMs = 100;

  StripeLock(const std::string& name, int waitMs) {
    char file[32];
    snprintf(file, sizeof file, "kolock.%02u", unsigned(Fnv1a(name) % 64));
    std::string path = JoinPath(RunDir(), file);
    // Without blocking: a FIFO planted under the name must not hold the
    // opener, and only a regular file serves.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
    if (fd_ < 0) return;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd_);
      fd_ = -1;
      errno = EINVAL;
      return;
    }
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0660) fchmod(fd_, 0660);
    if (FlockWithin(fd_, waitMs)) return;
    int error = errno;
    if (error == EWOULDBLOCK && waitMs >= kOpenWaitMs) {
      std::string holders = LockHolders(fd_);
      fprintf(stderr, "%s: %s was held%s%s for %d s: the object \"%s\" was not opened\n", ProgramName().c_str(),
              path.c_str(), holders.empty() ? "" : " by ", holders.c_str(), waitMs / 1000, name.c_str());
      fflush(stderr);
    }
    close(fd_);
    fd_ = -1;
    timedOut_ = error == EWOULDBLOCK;
    errno = error;
  }
  ~StripeLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the flock
  }
  StripeLock(const StripeLock&) = delete;
  StripeLock& operator=(const StripeLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool timedOut() const { return timedOut_; }

 private:
  int fd_ = -1;
  bool timedOut_ = false;
};

bool OfdLock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

uint32_t ErrnoToError(int e) {
  switch (e) {
    case ENOENT:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorInvalidName;
    default:
      return kErrorInvalidParameter;
  }
}

struct CreateArgs {
  Kind kind;
  bool create;  // false: open an existing object only
  const ObjectAttributes* attributes;
  bool manualReset = false;
  bool initialState = false;
  bool initialOwner = false;
  int32_t initialCount = 0;
  int32_t maximumCount = 0;
};

Handle NewAnonymous(const CreateArgs& a) {
  auto* h = new KernelObject;
  h->kind = a.kind;
  h->shared = false;
  h->body = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (h->body == MAP_FAILED) {
    delete h;
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  InitBody(h->body, a.kind, a.manualReset, a.initialState, a.initialCount, a.maximumCount, false);
  if (a.kind == Kind::Mutex) h->mutexIdentity = IdentifyMutex(-1, true);
  return h;
}

void ApplyAttributes(int fd, const ObjectAttributes* attributes) {
  ObjectAttributes defaults;
  const ObjectAttributes& at = attributes ? *attributes : defaults;
  fchmod(fd, at.mode & 07777);
  if (at.owner != uid_t(-1) || at.group != gid_t(-1)) {
    // Best effort: an unprivileged process may hand a file only to its
    // own groups; the mode still applies.
    if (fchown(fd, at.owner, at.group) == 0 || at.group == gid_t(-1)) return;
    if (fchown(fd, uid_t(-1), at.group) != 0) {
      // Not one of this process's groups either: the file keeps its own.
    }
  }
}

// The private copy of an object whose file another process cut short
// (ZRSharedMapGuard; runs inside the fault handler): a header the copy
// lost is written again, with the object's kind and what its handle knows
// (an event unset, a mutex free, a semaphore with all its units), so the
// process goes on with an object of its own.
void RebuildBody(void* block, uintptr_t cookie) {
  auto* h = reinterpret_cast<KernelObject*>(cookie);
  auto* s = static_cast<Shared*>(block);
  if (s->magic == kMagic && s->version == kVersion && s->kind == uint32_t(h->kind)) return;
  memset(static_cast<void*>(s), 0, sizeof(Shared));
  InitBody(s, h->kind, h->manual, false, h->maximum, h->maximum, false);
  size_t n = std::min(h->name.size(), kMaxName);
  memcpy(s->name, h->name.data(), n);
}

// True when path still names the file open on fd.
bool SameFile(int fd, const std::string& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void ReportDamaged(const std::string& path, const char* why) {
  ReportEvent(ProgramName(), kEventLogWarningType, 0, kEventSharedSectionDropped,
              {"Kernel object file " + path + " " + why + "; it is made again", ""});
}

Handle OpenNamed(const std::string& rawName, const CreateArgs& a) {
  std::string name = StripNamespace(rawName);
  if (name.size() > kMaxName) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  std::string path = KernelObjectPath(rawName.c_str());
  EnsureRunDir();
  StripeLock stripe(name, StripeLock::kOpenWaitMs);
  if (!stripe.ok()) {
    SetLastError(stripe.timedOut() ? kErrorTimeout : ErrnoToError(errno));
    return nullptr;
  }
  // A file that another process damaged (cut short, of another kind, its
  // header gone) is removed and, for a create, made again once: its
  // holders go on with private copies (RebuildBody).
  for (int attempt = 0;; ++attempt) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (a.create ? O_CREAT : 0);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) {
      SetLastError(ErrnoToError(errno));
      return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      if (attempt > 0 || !a.create || unlink(path.c_str()) != 0) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
      }
      ReportDamaged(path, "is no regular file");
      continue;
    }
    bool fresh = OfdLock(fd, F_WRLCK);
    if (fresh && !a.create) {
      // A file nobody holds is a leftover of a crash: the object is gone.
      unlink(path.c_str());
      close(fd);
      SetLastError(kErrorFileNotFound);
      return nullptr;
    }
    if (fresh) {
      if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(Shared)) != 0) {
        SetLastError(ErrnoToError(errno));
        unlink(path.c_str());
        close(fd);
        return nullptr;
      }
      ApplyAttributes(fd, a.attributes);
    } else if (fstat(fd, &st) != 0 || size_t(st.st_size) < sizeof(Shared)) {
      close(fd);
      if (attempt > 0 || unlink(path.c_str()) != 0) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
      }
      ReportDamaged(path, "was cut short");
      if (!a.create) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
      }
      continue;
    }
    void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      SetLastError(ErrnoToError(errno));
      if (fresh) unlink(path.c_str());
      close(fd);
      return nullptr;
    }
    auto* h = new KernelObject;
    h->kind = a.kind;
    h->shared = true;
    h->fd = fd;
    h->body = static_cast<Shared*>(map);
    h->path = path;
    h->name = name;
    h->manual = a.manualReset ? 1 : 0;
    h->maximum = a.maximumCount;
    // Guarded before its first read: a cut from now on gives a private copy.
    GuardSharedMapping(map, sizeof(Shared), fd, path, "kernel object " + name, RebuildBody,
                       reinterpret_cast<uintptr_t>(h));
    auto* body = h->body;
    bool damaged = false;
    if (fresh) {
      InitBody(body, a.kind, a.manualReset, a.initialState, a.initialCount, a.maximumCount, true);
      snprintf(body->name, sizeof body->name, "%s", name.c_str());
    } else if (body->magic != kMagic || body->version != kVersion) {
      damaged = true;
    } else if (body->kind != uint32_t(a.kind) || strncmp(name.c_str(), body->name, sizeof body->name) != 0) {
      // Windows keeps one namespace for all kinds: a name taken by another
      // kind of object cannot be opened as this one.
      UnguardSharedMapping(map);
      munmap(map, sizeof(Shared));
      close(fd);
      delete h;
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    if (damaged) {
      UnguardSharedMapping(map);
      munmap(map, sizeof(Shared));
      close(fd);
      delete h;
      if (attempt > 0 || unlink(path.c_str()) != 0) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
      }
      ReportDamaged(path, "lost its header");
      if (!a.create) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
      }
      continue;
    }
    if (!fresh) {
      h->manual = body->kind == uint32_t(Kind::Event) ? body->event.manual : 0;
      h->maximum = body->kind == uint32_t(Kind::Semaphore) ? body->semaphore.maximum : 0;
    }
    if (!OfdLock(fd, F_RDLCK)) {  // downgrades our own write lock in place
      SetLastError(ErrnoToError(errno));
      UnguardSharedMapping(map);
      munmap(map, sizeof(Shared));
      if (fresh) unlink(path.c_str());
      close(fd);
      delete h;
      return nullptr;
    }
    if (a.kind == Kind::Mutex) h->mutexIdentity = IdentifyMutex(fd, fresh);
    SetLastError(fresh ? kErrorSuccess : kErrorAlreadyExists);
    return h;
  }
}

Handle Create(const char* name, const CreateArgs& a) {
  if (!name || !*name) {
    if (!a.create) {
      SetLastError(kErrorInvalidParameter);
      return nullptr;
    }
    Handle h = NewAnonymous(a);
    if (h) SetLastError(kErrorSuccess);
    return h;
  }
  return OpenNamed(name, a);
}

bool IsKind(Handle h, Kind kind) {
  if (!h || h->magic != KernelObject::kLive || h->kind != kind) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

// --- waits --------------------------------------------------------------------

// One attempt to take the object without waiting.
uint32_t TryTake(Handle h);

uint32_t TakeMutex(Handle h, const timespec* deadline, bool tryOnly) {
  int rc = LockRobustMutex(&h->body->mutex.mutex, h->mutexIdentity.get(), deadline, tryOnly);
  if (rc == 0 || rc == EOWNERDEAD) {
    h->holds.fetch_add(1);
    // A named mutex is a suite lock: no network wait while it is held.
    if (h->shared) NoteSuiteLock(1, h->name.c_str());
    return rc == 0 ? kWaitObject0 : kWaitAbandoned;
  }
  if (rc == EBUSY || rc == ETIMEDOUT) return kWaitTimeout;
  SetLastError(kErrorInvalidHandle);
  return kWaitFailed;
}

bool TakeEvent(Shared* s) {
  auto& state = s->event.state;
  if (s->event.manual) return state.load(std::memory_order_acquire) == 1;
  uint32_t one = 1;
  return state.compare_exchange_strong(one, 0, std::memory_order_acq_rel);
}

// Holder bookkeeping runs under a robust mutex, so a crash in the middle
// cannot stall the others; at worst one record is off by a unit.
class HolderLock {
 public:
  explicit HolderLock(Shared* s) : m_(&s->semaphore.holderLock) {
    if (pthread_mutex_lock(m_) == EOWNERDEAD) pthread_mutex_consistent(m_);
  }
  ~HolderLock() { pthread_mutex_unlock(m_); }
  HolderLock(const HolderLock&) = delete;
  HolderLock& operator=(const HolderLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

void NoteHolder(Handle h, int32_t delta) {
  if (!h->shared) return;
  Shared* s = h->body;
  pid_t self = getpid();
  uint64_t start = SelfStartTime();
  HolderLock lock(s);
  Holder* freeSlot = nullptr;
  for (Holder& rec : s->semaphore.holders) {
    if (rec.units > 0 && rec.pid == self && rec.startTime == start) {
      rec.units = std::max<int32_t>(0, rec.units + delta);
      return;
    }
    if (rec.units <= 0 && !freeSlot) freeSlot = &rec;
  }
  if (delta > 0 && freeSlot) {
    freeSlot->pid = self;
    freeSlot->startTime = start;
    freeSlot->units = delta;
  }
}

// Gives back the units of holders that no longer run; true when any came back.
bool ReclaimDeadHolders(Handle h) {
  if (!h->shared) return false;
  Shared* s = h->body;
  int32_t reclaimed = 0;
  {
    HolderLock lock(s);
    for (Holder& rec : s->semaphore.holders) {
      if (rec.units <= 0 || ProcessAlive(rec.pid, rec.startTime)) continue;
      reclaimed += rec.units;
      rec.units = 0;
    }
  }
  if (reclaimed == 0) return false;
  auto& count = s->semaphore.count;
  uint32_t cur = count.load();
  uint32_t next;
  do {
    next = std::min<uint32_t>(uint32_t(s->semaphore.maximum), cur + uint32_t(reclaimed));
  } while (!count.compare_exchange_weak(cur, next));
  FutexWakeAll(&count, &s->semaphore.waiters, true);
  return true;
}

bool TakeSemaphore(Handle h) {
  auto& count = h->body->semaphore.count;
  uint32_t cur = count.load(std::memory_order_acquire);
  while (cur > 0) {
    if (count.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) {
      NoteHolder(h, 1);
      return true;
    }
  }
  return false;
}

uint32_t TryTake(Handle h) {
  switch (h->kind) {
    case Kind::Event:
      return TakeEvent(h->body) ? kWaitObject0 : kWaitTimeout;
    case Kind::Semaphore:
      return TakeSemaphore(h) ? kWaitObject0 : kWaitTimeout;
    case Kind::Mutex:
      return TakeMutex(h, nullptr, true);
  }
  return kWaitFailed;
}

// How often a waiter looks at the word before it sleeps (a few microseconds).
constexpr int kSpins = 500;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Semaphore waits look for dead holders this often while they wait.
constexpr int32_t kReclaimSliceMs = 1000;

uint32_t WaitFutexObject(Handle h, int32_t timeoutMs) {
  bool isEvent = h->kind == Kind::Event;
  std::atomic<uint32_t>* word = isEvent ? &h->body->event.state : &h->body->semaphore.count;
  std::atomic<uint32_t>* waiters = isEvent ? &h->body->event.waiters : &h->body->semaphore.waiters;
  auto take = [&] { return isEvent ? TakeEvent(h->body) : TakeSemaphore(h); };
  if (take()) return kWaitObject0;
  if (timeoutMs != 0) {
    // A signal often follows within microseconds (a reply to our own set):
    // looking a little before sleeping saves the futex round trip.
    for (int spin = 0; spin < kSpins; ++spin) {
      CpuRelax();
      if (word->load(std::memory_order_relaxed) != 0 && take()) return kWaitObject0;
    }
  }
  if (timeoutMs == 0) {
    if (!isEvent && ReclaimDeadHolders(h) && take()) return kWaitObject0;
    return kWaitTimeout;
  }
  timespec deadline = MonotonicDeadline(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    const timespec* until = timeoutMs < 0 ? nullptr : &deadline;
    timespec slice;
    if (!isEvent) {
      slice = MonotonicDeadline(kReclaimSliceMs);
      until = until ? &Earlier(*until, slice) : &slice;
    }
    waiters->fetch_add(1);
    FutexWait(word, 0, until, h->shared);
    waiters->fetch_sub(1);
    if (take()) return kWaitObject0;
    bool timedOut = timeoutMs >= 0 && Passed(deadline);
    if (!isEvent && (timedOut || Passed(slice)) && ReclaimDeadHolders(h) && take()) return kWaitObject0;
    if (timedOut) return kWaitTimeout;
  }
}

uint32_t WaitOne(Handle h, int32_t timeoutMs) {
  CheckSharedMapping(nullptr);  // says what a fault handler dropped
  if (h->kind == Kind::Mutex) {
    if (timeoutMs == 0) return TakeMutex(h, nullptr, true);
    if (timeoutMs < 0) return TakeMutex(h, nullptr, false);
    timespec deadline = MonotonicDeadline(timeoutMs);
    return TakeMutex(h, &deadline, false);
  }
  return WaitFutexObject(h, timeoutMs);
}

// Gives back what a successful TryTake took (for the all-or-nothing wait).
void Untake(Handle h) {
  switch (h->kind) {
    case Kind::Event:
      if (!h->body->event.manual) SetEvent(h);
      break;
    case Kind::Semaphore:
      ReleaseSemaphore(h, 1, nullptr);
      break;
    case Kind::Mutex:
      ReleaseMutex(h);
      break;
  }
}

bool IsLiveHandle(Handle h) { return h && h->magic == KernelObject::kLive; }

}  // namespace

// --- public ------------------------------------------------------------------

namespace kobj {

std::string StripNamespace(const std::string& name) {
  for (const char* prefix : {"Global\\", "Local\\"}) {
    size_t n = strlen(prefix);
    if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) return name.substr(n);
  }
  return name;
}

std::string FilePrefix() { return "ko."; }

}  // namespace kobj

std::string KernelObjectPath(const char* name) {
  if (!name || !*name) return "";
  return JoinPath(RunDir(), kobj::FilePrefix() + EncodeName(kobj::StripNamespace(name)));
}

Handle CreateEvent(const ObjectAttributes* attributes, bool manualReset, bool initialState,
                   const char* name) {
  CreateArgs a{Kind::Event, true, attributes};
  a.manualReset = manualReset;
  a.initialState = initialState;
  return Create(name, a);
}

Handle OpenEvent(const char* name) { return Create(name, CreateArgs{Kind::Event, false, nullptr}); }

bool SetEvent(Handle event) {
  if (!IsKind(event, Kind::Event)) return false;
  auto& state = event->body->event.state;
  state.store(1);  // sequentially consistent: ordered before the read of the sleeper count
  FutexWakeAll(&state, &event->body->event.waiters, event->shared);
  return true;
}

bool ResetEvent(Handle event) {
  if (!IsKind(event, Kind::Event)) return false;
  event->body->event.state.store(0, std::memory_order_release);
  return true;
}

Handle CreateMutex(const ObjectAttributes* attributes, bool initialOwner, const char* name) {
  CreateArgs a{Kind::Mutex, true, attributes};
  Handle h = Create(name, a);
  if (!h) return nullptr;
  uint32_t error = LastError();
  // An existing mutex keeps its owner: only its creator may ask for it.
  if (initialOwner && error != kErrorAlreadyExists) TakeMutex(h, nullptr, false);
  SetLastError(error);
  return h;
}

Handle OpenMutex(const char* name) { return Create(name, CreateArgs{Kind::Mutex, false, nullptr}); }

bool ReleaseMutex(Handle mutex) {
  if (!IsKind(mutex, Kind::Mutex)) return false;
  // Only the owning thread may release. glibc keeps the owner's thread id in
  // the robust mutex; asking first keeps a stranger's release from ever
  // reaching the unlock.
  if (mutex->body->mutex.mutex.__data.__owner != int(gettid())) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  int rc = UnlockRobustMutex(&mutex->body->mutex.mutex, mutex->mutexIdentity.get());
  if (rc != 0) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  mutex->holds.fetch_sub(1);
  if (mutex->shared) NoteSuiteLock(-1, mutex->name.c_str());
  return true;
}

Handle CreateSemaphore(const ObjectAttributes* attributes, int32_t initialCount, int32_t maximumCount,
                       const char* name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  CreateArgs a{Kind::Semaphore, true, attributes};
  a.initialCount = initialCount;
  a.maximumCount = maximumCount;
  return Create(name, a);
}

Handle OpenSemaphore(const char* name) {
  return Create(name, CreateArgs{Kind::Semaphore, false, nullptr});
}

bool ReleaseSemaphore(Handle semaphore, int32_t count, int32_t* previousCount) {
  if (!IsKind(semaphore, Kind::Semaphore)) return false;
  if (count <= 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  auto& word = semaphore->body->semaphore.count;
  uint32_t max = uint32_t(semaphore->body->semaphore.maximum);
  uint32_t cur = word.load();
  do {
    if (uint64_t(cur) + uint32_t(count) > max) {
      SetLastError(kErrorTooManyPosts);
      return false;
    }
  } while (!word.compare_exchange_weak(cur, cur + uint32_t(count)));
  if (previousCount) *previousCount = int32_t(cur);
  NoteHolder(semaphore, -count);
  FutexWakeAll(&word, &semaphore->body->semaphore.waiters, semaphore->shared);
  return true;
}

uint32_t WaitForSingleObject(Handle object, int32_t timeoutMs) {
  if (!IsLiveHandle(object)) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  return WaitOne(object, timeoutMs);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll, int32_t timeoutMs) {
  if (count == 0 || count > 64 || !objects) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsLiveHandle(objects[i])) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
  }
  if (count == 1) return WaitOne(objects[0], timeoutMs);
  // Rarely used: poll with a short, growing pause. The all-or-nothing form
  // takes every object or gives back what it took and tries again.
  int64_t start = MonotonicMs();
  int pauseUs = 100;
  for (;;) {
    if (!waitAll) {
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = TryTake(objects[i]);
        if (r == kWaitObject0 || r == kWaitAbandoned) return r + i;
        if (r == kWaitFailed) return r;
      }
    } else {
      uint32_t taken = 0;
      bool abandoned = false;
      for (; taken < count; ++taken) {
        uint32_t r = TryTake(objects[taken]);
        if (r == kWaitAbandoned) abandoned = true;
        if (r != kWaitObject0 && r != kWaitAbandoned) break;
      }
      if (taken == count) return abandoned ? kWaitAbandoned : kWaitObject0;
      while (taken > 0) Untake(objects[--taken]);
    }
    if (timeoutMs >= 0 && MonotonicMs() - start >= timeoutMs) return kWaitTimeout;
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    pauseUs = std::min(pauseUs * 2, 5000);
  }
}

bool CloseHandle(Handle object) {
  if (!IsLiveHandle(object)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  object->magic = 0;
  // A mutex still held through this handle stays mapped: the thread's
  // robust list points into the mapping, and its death must still be
  // reported to the next waiter.
  bool keepMapping = object->kind == Kind::Mutex && object->holds.load() > 0;
  if (!object->shared) {
    if (!keepMapping) munmap(object->body, sizeof(Shared));
    delete object;
    return true;
  }
  {
    StripeLock stripe(object->name, StripeLock::kCloseWaitMs);
    UnguardSharedMapping(object->body);
    if (!keepMapping) munmap(object->body, sizeof(Shared));
    // The last handle anywhere removes the file, unless the name leads to
    // another file by now (one made again after ours was damaged); without
    // the stripe an opener may be between its open and its lock, so the
    // file stays (the next opener finds nobody holding it and starts it
    // afresh).
    if (stripe.ok() && OfdLock(object->fd, F_WRLCK) && SameFile(object->fd, object->path))
      unlink(object->path.c_str());
    close(object->fd);
  }
  delete object;
  return true;
}

}  // namespace zr::sys
