// ZRBaseLock: the one interface through which every lock of the suite is
// taken, whether a critical section inside one process or a named kernel
// object shared by all processes, so that scoped locks, buffered files and
// tables can take any of them.
//
// Arguments common to the operations:
// - owner, line: the caller ("Class::Method") and its source line; kernel
//   object locks remember them as the last owner and print them when a
//   later wait fails.
// - timeoutMs: milliseconds to wait, -1 without limit.
// - doLock / doUnlock: false makes the call do nothing and report success,
//   so one code path serves callers that already hold the lock.
// - count: units to give back (semaphores); everybody else passes 1.
//
// An operation a class does not override writes one "LCK: ..." line to the
// daily log and returns false. Lock4Read/Lock4Write exist for the
// reader/writer lock; other locks map them onto their plain lock.
// Thread-safety is that of the implementation.
#pragma once

#include <cstdint>

#include "ZRExport.h"
#include "ZRObject.h"

class ZR_EXPORT ZRBaseLock : public ZRObject {
 public:
  ZRBaseLock() = default;
  ~ZRBaseLock() override;
  ZRBaseLock(const ZRBaseLock&) = delete;
  ZRBaseLock& operator=(const ZRBaseLock&) = delete;

  // True when locked. Kernel-object locks end the program on a time-out.
  virtual bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true);
  // As Lock, but a time-out returns false.
  virtual bool LockOrReturn(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true);
  virtual bool UnLock(int32_t count = 1, bool doUnlock = true);
  virtual bool Lock4Read(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true);
  virtual bool UnLock4Read(int32_t count = 1, bool doUnlock = true);
  virtual bool Lock4Write(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true);
  virtual bool UnLock4Write(int32_t count = 1, bool doUnlock = true);
};
