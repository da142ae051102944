// ZRAutomaticLock: a scoped lock over any ZRBaseLock.
//
// Nothing is locked at construction; the destructor gives back what the
// object took. A call context that says its chain already holds the lock
// makes Lock succeed without locking, and then UnLock releases nothing, so
// nested table operations never take or drop their table's lock twice.
// The object remembers which kind it took (plain, read, write) and releases
// through the matching operation.
// Belongs to one thread, on its stack.
#pragma once

#include <cstdint>

#include "ZRBaseLock.h"
#include "ZRGenericHandlerContext.h"
#include "ZRObject.h"

class ZRAutomaticLock : public ZRObject {
 public:
  explicit ZRAutomaticLock(ZRBaseLock* lock);
  ~ZRAutomaticLock() override;
  ZRAutomaticLock(const ZRAutomaticLock&) = delete;
  ZRAutomaticLock& operator=(const ZRAutomaticLock&) = delete;

  virtual bool Lock(ZRGenericHandlerContext* context, const char* owner, int line,
                    int32_t timeoutMs = -1, bool doLock = true);
  virtual bool LockOrReturn(ZRGenericHandlerContext* context, const char* owner, int line,
                            int32_t timeoutMs = -1, bool doLock = true);
  virtual bool UnLock(int32_t count = 1, bool doUnlock = true);
  virtual bool Lock4Read(ZRGenericHandlerContext* context, const char* owner, int line,
                         int32_t timeoutMs = -1, bool doLock = true);
  virtual bool Lock4Write(ZRGenericHandlerContext* context, const char* owner, int line,
                          int32_t timeoutMs = -1, bool doLock = true);

  bool IsTaken() const { return m_bTaken; }

 private:
  enum class Kind { None, Plain, Read, Write };
  bool Take(Kind kind, ZRGenericHandlerContext* context, const char* owner, int line,
            int32_t timeoutMs, bool doLock, bool orReturn);

  ZRBaseLock* m_pLock;
  ZRGenericHandlerContext* m_pContext = nullptr;
  bool m_bTaken = false;
  Kind m_Kind = Kind::None;
};
