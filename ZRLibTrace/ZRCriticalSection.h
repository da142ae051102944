// ZRCriticalSection: the process-local lock of the suite behind the
// ZRBaseLock interface.
//
// Lock waits without limit (owner, line and time-out are not used) and
// always returns true; UnLock releases only when the calling thread holds
// the section, otherwise it changes nothing, and always returns true. A
// section is taken once at a time by a thread (it does not nest). The other
// operations of the interface log a "Not overriden" line and return false.
//
// Each live section counts itself in the shared counters under the SECTION
// kind of a counter family: sections built with no id count in the family
// set with SetCounterFamily (48 until a program sets its own); the trace
// library's own sections count in 48.
//
// Built before and destroyed after the threads that use it; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ZRBaseLock.h"

class ZR_EXPORT ZRCriticalSection : public ZRBaseLock {
 public:
  ZRCriticalSection();
  // Counts in the given shared counter id instead of the family's.
  explicit ZRCriticalSection(int32_t counterId);
  ~ZRCriticalSection() override;

  bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock(int32_t count = 1, bool doUnlock = true) override;
  using ZRBaseLock::LockOrReturn;
  using ZRBaseLock::Lock4Read;
  using ZRBaseLock::Lock4Write;
  using ZRBaseLock::UnLock4Read;
  using ZRBaseLock::UnLock4Write;

  // True while the calling thread holds the section.
  bool IsHeldByMe() const;

  // The counter family (16, 32 or 48) of sections built without an id.
  static void SetCounterFamily(int32_t family);
  static int32_t CounterFamily();

 private:
  std::mutex m_Section;
  std::atomic<bool> m_bHeld{false};
  std::atomic<bool> m_bEnabled{false};
  std::atomic<std::thread::id> m_Owner{};
  int32_t m_iCounterId;
};
