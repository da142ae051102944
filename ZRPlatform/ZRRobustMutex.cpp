#include "ZRRobustMutex.h"

#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#define ZR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZR_THREAD_SANITIZER 1
#endif
#endif

#if ZR_THREAD_SANITIZER
#include <atomic>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sanitizer/tsan_interface.h>
#include <sys/stat.h>
#include <utility>
#endif

namespace zr::sys::kobj {

#if !ZR_THREAD_SANITIZER

class MutexIdentity {};

std::shared_ptr<MutexIdentity> IdentifyMutex(int, bool) { return nullptr; }

int LockRobustMutex(pthread_mutex_t* m, MutexIdentity*, const timespec* deadline, bool tryOnly) {
  int rc = tryOnly ? pthread_mutex_trylock(m)
           : deadline ? pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline)
                      : pthread_mutex_lock(m);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(m);
  return rc;
}

int UnlockRobustMutex(pthread_mutex_t* m, MutexIdentity*) { return pthread_mutex_unlock(m); }

#else

namespace {

// The C library's own calls, past the sanitizer's interceptors.
struct LibcMutexCalls {
  int (*lock)(pthread_mutex_t*);
  int (*trylock)(pthread_mutex_t*);
  int (*clocklock)(pthread_mutex_t*, clockid_t, const timespec*);
  int (*unlock)(pthread_mutex_t*);
};

template <typename F>
void Find(void* libc, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(libc, name));
  if (!*fn) __builtin_trap();  // a sanitizer build on a C library without them
}

const LibcMutexCalls& Libc() {
  static const LibcMutexCalls calls = [] {
    LibcMutexCalls c{};
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!libc) __builtin_trap();
    Find(libc, "pthread_mutex_lock", &c.lock);
    Find(libc, "pthread_mutex_trylock", &c.trylock);
    Find(libc, "pthread_mutex_clocklock", &c.clocklock);
    Find(libc, "pthread_mutex_unlock", &c.unlock);
    return c;
  }();
  return calls;
}

constexpr unsigned kKind = __tsan_mutex_write_reentrant | __tsan_mutex_not_static;

}  // namespace

// The address the sanitizer knows the mutex by; a new one after every
// abandonment. Old addresses stay valid, as a waiter may still name one.
// Only the mutex's owner renews, so the key needs no lock of its own (a lock
// here would order every thread that merely tries the mutex, and hide races
// from the sanitizer).
class MutexIdentity {
 public:
  MutexIdentity() { Renew(); }
  void* Key() const { return current_.load(std::memory_order_relaxed); }
  void Renew() {
    std::lock_guard<std::mutex> lock(m_);
    keys_.emplace_back();
    current_.store(&keys_.back(), std::memory_order_relaxed);
  }

 private:
  std::mutex m_;
  std::deque<char> keys_;
  std::atomic<char*> current_{nullptr};
};

std::shared_ptr<MutexIdentity> IdentifyMutex(int fd, bool fresh) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return std::make_shared<MutexIdentity>();
  // Identities of named objects live as long as the process: a thread may
  // close its last handle while it holds the mutex and release it through a
  // handle opened later.
  static std::mutex tableLock;
  static auto* table = new std::map<std::pair<dev_t, ino_t>, std::shared_ptr<MutexIdentity>>;
  std::lock_guard<std::mutex> lock(tableLock);
  auto& id = (*table)[{st.st_dev, st.st_ino}];
  if (!id || fresh) id = std::make_shared<MutexIdentity>();
  return id;
}

int LockRobustMutex(pthread_mutex_t* m, MutexIdentity* id, const timespec* deadline, bool tryOnly) {
  // Every form may fail, so each is told as a try.
  constexpr unsigned kTry = kKind | __tsan_mutex_try_lock;
  __tsan_mutex_pre_lock(id->Key(), kTry);
  int rc = tryOnly ? Libc().trylock(m)
           : deadline ? Libc().clocklock(m, CLOCK_MONOTONIC, deadline)
                      : Libc().lock(m);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    __tsan_mutex_post_lock(id->Key(), kTry | __tsan_mutex_try_lock_failed, 0);
    id->Renew();
    __tsan_mutex_pre_lock(id->Key(), kTry);
  }
  bool taken = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(id->Key(), kTry | (taken ? 0 : __tsan_mutex_try_lock_failed), 0);
  return rc;
}

int UnlockRobustMutex(pthread_mutex_t* m, MutexIdentity* id) {
  void* key = id->Key();
  __tsan_mutex_pre_unlock(key, kKind);
  int rc = Libc().unlock(m);
  __tsan_mutex_post_unlock(key, kKind);
  return rc;
}

#endif

}  // namespace zr::sys::kobj
