// ZRSimpleCriticalSection: a plain in-process lock for short sections, such
// as the construction of the process-wide singletons. It is not counted and
// has no owner text; the counted lock of the trace layer is ZRCriticalSection.
//
// The section remembers the thread that holds it: UnLock from any other
// thread changes nothing, so a stray unlock can never release a lock that
// another thread relies on. The owning thread may lock again; each Lock is
// matched by one UnLock. Lock and UnLock always return true. Locking a
// destroyed (disabled) section does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "ZRExport.h"
#include "ZRObject.h"

class ZR_EXPORT ZRSimpleCriticalSection : public ZRObject {
 public:
  ZRSimpleCriticalSection();
  ~ZRSimpleCriticalSection() override;
  ZRSimpleCriticalSection(const ZRSimpleCriticalSection&) = delete;
  ZRSimpleCriticalSection& operator=(const ZRSimpleCriticalSection&) = delete;

  // Waits without limit; file, line and time-out only mirror the lock
  // interface of the suite.
  virtual bool Lock(const char* file, int line, int32_t timeoutMs = -1, bool doLock = true);
  virtual bool UnLock(int32_t ignored = 0, bool doUnlock = true);

  // True while some thread holds the section.
  bool IsLocked() const { return locked_.load() != 0; }
  // True while the calling thread holds it.
  bool IsLockedByCaller() const;

 private:
  pthread_mutex_t mutex_;
  std::atomic<uint8_t> locked_{0};
  std::atomic<uint8_t> enabled_{0};
  std::atomic<pid_t> owner_{0};
  int depth_ = 0;  // touched only by the owner
};
