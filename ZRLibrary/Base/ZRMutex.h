// ZRMutex: a named mutex shared by the suite's programs (serialised passes
// over the mail queue, the halves of a reader/writer lock), usable as a
// ZRBaseLock.
//
// Open or create: an existing mutex is opened, else one is created, not
// owned. A mutex that can be neither opened nor created ends the program
// (exit code 1) after a log line and an event-log entry.
//
// Lock waits for the mutex; a wait that times out means a deadlock among
// the suite's programs, so Lock ends the program (exit code 255) after two
// "MUT: ..." lines naming the mutex and its last owner, while LockOrReturn
// logs the same lines and returns false. A mutex whose holder died is
// released at once and the wait returns false. Each thread keeps its own
// hold count of the mutex: UnLock releases only what the calling thread took
// through this object, and an UnLock without a lock releases nothing.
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

class ZRMutex : public ZRBaseLock {
 public:
  ZRMutex();
  // OpenCreateNamed(name).
  explicit ZRMutex(const char* name);
  ~ZRMutex() override;

  // The full name as given ("Global\" is added for the system).
  bool OpenCreate(const char* fullName);
  // "Ova - Mutex - " + name.
  bool OpenCreateNamed(const char* name);
  bool Free();

  bool Lock(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool LockOrReturn(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Read(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Read(int32_t count = 1, bool doUnlock = true) override;
  bool Lock4Write(const char* owner, int line, int32_t timeoutMs = -1, bool doLock = true) override;
  bool UnLock4Write(int32_t count = 1, bool doUnlock = true) override;

  zr::sys::Handle GetHandle() const { return m_hMutex; }
  const char* GetName() const { return m_sName.c_str(); }
  // Locks the calling thread holds through this object.
  int GetHoldCount() const;

 private:
  bool Open(const std::string& fullName);
  bool Wait(const char* owner, int line, int32_t timeoutMs, bool fatalOnTimeout);
  // "<tag>: <what> for <Noun> <name>" and the last owner's line.
  void LogWithLastOwner(const char* what);

  zr::sys::Handle m_hMutex = nullptr;
  std::string m_sName;
  std::mutex m_Section;  // guards the last owner
  ZRLockOwner m_LastOwner;
  const uint64_t m_iId;
};
