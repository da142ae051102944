// ZREvent: a named event shared by the suite's programs (wake-up and stop
// signals of worker threads, table change events), usable as a ZRBaseLock.
//
// Open or create: an event that exists is opened and keeps its state; one
// that is created starts unsignalled, whatever initial state was asked for.
// An event that can be neither opened nor created ends the program (exit
// code 1) after a log line and an event-log entry.
//
// Lock waits for the event; on a manual-reset event it also resets it, so
// a lock call consumes the signal. UnLock sets the event. Who last set,
// reset and acquired the event is kept for the log lines of a failed wait.
//
// Thread-safety: the operations may be called from any thread; Open/Free
// must not race with other calls on the same object. Failures are results
// (false), logged with "EVT: ..." where the caller cannot tell why.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ZRBaseLock.h"
#include "ZRKernelObjects.h"
#include "ZRLockOwner.h"

class ZREvent : public ZRBaseLock {
 public:
  ZREvent();
  // OpenCreateNamed(name, manualReset, initialState).
  ZREvent(const char* name, bool manualReset, bool initialState);
  ~ZREvent() override;

  // The full name as given ("Global\" is added for the system).
  bool OpenCreate(const char* fullName, bool manualReset, bool initialState);
  // "ZROva - " + owner + " - Event - " + name.
  bool OpenCreateForOwner(const char* owner, const char* name, bool manualReset, bool initialState);
  // "ZROva - Event - " + name.
  bool OpenCreateNamed(const char* name, bool manualReset, bool initialState);
  bool Free();

  bool Set(const char* owner, int line);
  bool Reset(const char* owner, int line);
  // True when a wait of 0 ms succeeds (which consumes an auto-reset signal).
  bool IsSet();

  bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool LockOrReturn(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Read(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Read(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Write(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Write(int32_t count = 1, bool doUnlock = true) override;

  zr::sys::Handle GetHandle() const { return m_hEvent; }
  const char* GetName() const { return m_sName.c_str(); }
  bool IsManualReset() const { return m_bManualReset; }

 private:
  bool Open(const std::string& fullName, bool manualReset, bool initialState);
  void Record(ZRLockOwner& record, const char* owner, int line);

  zr::sys::Handle m_hEvent = nullptr;
  std::string m_sName;
  std::mutex m_Records;  // guards the three records
  ZRLockOwner m_Signalled;
  ZRLockOwner m_Reset;
  ZRLockOwner m_Acquired;
  bool m_bManualReset = false;
};
