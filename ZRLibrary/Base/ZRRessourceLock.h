// ZRRessourceLock: a reader/writer lock shared by the suite's programs,
// built from two named mutexes, name + " - Read Mutex" and name + " - Write
// Mutex".
//
// A writer takes the write mutex (one writer at a time), then the read
// mutex. A reader takes the read mutex and gives it back at once: it waits
// only while a writer holds it, and holds nothing afterwards, so
// UnLock4Read releases nothing. Every wait returns false on a time-out (no
// fatal exit). Lock/LockOrReturn/UnLock are the writer's operations.
//
// Thread-safety: as ZRMutex (hold counts per thread).
#pragma once

#include <cstdint>

#include "ZRBaseLock.h"
#include "ZRMutex.h"

class ZRRessourceLock : public ZRBaseLock {
 public:
  // unused is kept for callers that pass a size hint; nothing reads it.
  ZRRessourceLock(const char* name, int32_t unused);
  ~ZRRessourceLock() override = default;

  bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool LockOrReturn(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Read(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Read(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Write(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Write(int32_t count = 1, bool doUnlock = true) override;

  ZRMutex& GetReadMutex() { return m_ReadMutex; }
  ZRMutex& GetWriteMutex() { return m_WriteMutex; }

 private:
  ZRMutex m_ReadMutex;
  ZRMutex m_WriteMutex;
  [[maybe_unused]] int32_t m_iUnused;
};
