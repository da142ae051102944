/*
 * Wraps a recursive pthread mutex and records the owning thread and nesting depth, so that an
 * unlock from a thread that does not hold it is ignored. Both calls return true in every case.
 */
#include "ZRSimpleCriticalSection.h"

#include <unistd.h>

namespace {

pid_t ThisThread() {
  static thread_local pid_t tid = gettid();
  return tid;
}

}  // namespace

ZRSimpleCriticalSection::ZRSimpleCriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  enabled_ = 1;
}

ZRSimpleCriticalSection::~ZRSimpleCriticalSection() {
  enabled_ = 0;
  locked_ = 0;
  pthread_mutex_destroy(&mutex_);
}

bool ZRSimpleCriticalSection::Lock(const char*, int, int32_t, bool doLock) {
  if (!doLock || !enabled_) return true;
  pthread_mutex_lock(&mutex_);
  owner_ = ThisThread();
  ++depth_;
  locked_ = 1;
  return true;
}

bool ZRSimpleCriticalSection::UnLock(int32_t, bool doUnlock) {
  if (!doUnlock || !enabled_ || !locked_ || owner_ != ThisThread()) return true;
  // After two nested locks only the second unlock clears the owner, before releasing the mutex, so
  // the next holder's marks are not overwritten.
  if (--depth_ == 0) {
    locked_ = 0;
    owner_ = 0;
  }
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool ZRSimpleCriticalSection::IsLockedByCaller() const { return locked_ && owner_ == ThisThread(); }
