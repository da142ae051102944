// ZRSemaphore: a named counting semaphore shared by the suite's programs
// (the per-table locks of the configuration files, the per-path locks of
// buffered files), usable as a ZRBaseLock.
//
// Open or create with an initial and a maximum count (each at least 1). A
// semaphore that can be neither opened nor created ends the program (exit
// code 1) after a log line and an event-log entry.
//
// Lock takes one unit; a wait that times out ends the program (exit code
// 255) after two "SEM: ..." lines, LockOrReturn logs them and returns false.
// The object counts the units it took (any thread may give them back, as a
// semaphore has no owner); UnLock(count) gives back at most what the object
// holds, and nothing when it holds nothing. A give-back past the maximum is
// logged and fails.
//
// Thread-safety: any thread may lock and unlock; Open/Free must not race
// with other calls on the same object.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ZRBaseLock.h"
#include "ZRKernelObjects.h"
#include "ZRLockOwner.h"

class ZRSemaphore : public ZRBaseLock {
 public:
  ZRSemaphore();
  // InitSemaphoreNamed(name, 1, 1).
  explicit ZRSemaphore(const char* name);
  ~ZRSemaphore() override;

  // The full name as given ("Global\" is added for the system).
  bool InitSemaphore(const char* fullName, int32_t initialCount, int32_t maximumCount);
  // "ZROva - Semaphore - " + name.
  bool InitSemaphoreNamed(const char* name, int32_t initialCount, int32_t maximumCount);
  bool Free();

  bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool LockOrReturn(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Read(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Read(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Write(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Write(int32_t count = 1, bool doUnlock = true) override;

  zr::sys::Handle GetHandle() const { return m_hSemaphore; }
  const char* GetName() const { return m_sName.c_str(); }
  int32_t GetInitialCount() const { return m_iInitialCount; }
  int32_t GetMaximumCount() const { return m_iMaximumCount; }
  int32_t GetHoldCount();

 private:
  bool Open(const std::string& fullName, int32_t initialCount, int32_t maximumCount);
  bool Wait(const char* owner, int line, int32_t timeoutMs, bool fatalOnTimeout);
  // "<tag>: <what> for <Noun> <name>" and the last owner's line.
  void LogWithLastOwner(const char* what);

  zr::sys::Handle m_hSemaphore = nullptr;
  std::string m_sName;
  int32_t m_iInitialCount = 1;
  int32_t m_iMaximumCount = 1;
  std::mutex m_Section;  // guards the last owner and the hold count
  ZRLockOwner m_LastOwner;
  int32_t m_iHolds = 0;
};
