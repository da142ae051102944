// Stand-in for the lock interface of the trace library, with the same
// declarations, until that library provides it; removed then.
#pragma once

#include <cstdint>

#include "ZRLibOutput.h"

class ZRBaseLock {
 public:
  ZRBaseLock() = default;
  virtual ~ZRBaseLock() = default;
  ZRBaseLock(const ZRBaseLock&) = delete;
  ZRBaseLock& operator=(const ZRBaseLock&) = delete;

  virtual bool Lock(const char* owner, int line, int32_t = -1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::Lock", "LCK: Error Lock called %s:%d - Not overriden", owner, line);
    return false;
  }
  virtual bool LockOrReturn(const char* owner, int line, int32_t = -1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::LockOrReturn", "LCK: Error LockOrReturn called %s:%d - Not overriden", owner, line);
    return false;
  }
  virtual bool UnLock(int32_t = 1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::UnLock", "LCK: Error UnLock called - Not overriden");
    return false;
  }
  virtual bool Lock4Read(const char* owner, int line, int32_t = -1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::Lock4Read", "LCK: Error Lock4Read called %s:%d - Not overriden", owner, line);
    return false;
  }
  virtual bool UnLock4Read(int32_t = 1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::UnLock4Read", "LCK: Error UnLock4Read called - Not overriden");
    return false;
  }
  virtual bool Lock4Write(const char* owner, int line, int32_t = -1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::Lock4Write", "LCK: Error Lock4Write called %s:%d - Not overriden", owner, line);
    return false;
  }
  virtual bool UnLock4Write(int32_t = 1, bool = true) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRBaseLock::UnLock4Write", "LCK: Error UnLock4Write called - Not overriden");
    return false;
  }
};
