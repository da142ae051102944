// Named events (see ZREvent.h).
#include "ZREvent.h"

#include "ZRKernelName.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLockSupport.h"
#include "ZRSecurityAttributes.h"
#include "ZRSys.h"

namespace {
constexpr uint32_t kEventCreateFailed = 0xC0020019;
}

ZREvent::ZREvent() = default;

ZREvent::ZREvent(const char* name, bool manualReset, bool initialState) {
  OpenCreateNamed(name, manualReset, initialState);
}

ZREvent::~ZREvent() { Free(); }

bool ZREvent::OpenCreate(const char* fullName, bool manualReset, bool initialState) {
  if (!fullName) return false;
  // The name is only cut to length here; backslashes stay, unlike in the two built forms below.
  return Open(ZRLimitObjectName(fullName), manualReset, initialState);
}

bool ZREvent::OpenCreateForOwner(const char* owner, const char* name, bool manualReset,
                                 bool initialState) {
  if (!name) return false;
  return Open(ZRBuildObjectName("ZROva - ", owner, " - Event - ", name), manualReset, initialState);
}

bool ZREvent::OpenCreateNamed(const char* name, bool manualReset, bool initialState) {
  if (!name) return false;
  // The null owner and middle pieces are skipped, so the name "Stop" gives "ZROva - Event - Stop".
  return Open(ZRBuildObjectName("ZROva - Event - ", nullptr, nullptr, name), manualReset,
              initialState);
}

bool ZREvent::Open(const std::string& fullName, bool manualReset, bool initialState) {
  // An object can be opened again: the earlier handle and its share count must go before the new
  // name and handle replace them.
  Free();
  m_sName = fullName;
  // This is the kind the caller asked for, not one read back from the event. Lock decides by it
  // whether to reset, so whoever opens an existing event must pass the kind it was created with.
  m_bManualReset = manualReset;
  std::string kernelName = ZRKernelObjectName(fullName);
  ZRSecurityAttributes security(false, false);

  // Opening comes first so that an existing event is joined with its state untouched; the security
  // attributes matter only when one has to be created.
  m_hEvent = zr::sys::OpenEvent(kernelName.c_str());
  bool created = false;
  if (!m_hEvent) {
    if (!security.GetAttributes())
      ZRLibWriteLog(__FILE__, __LINE__, "ZREvent::OpenCreate", "EVT: Unable to create the DACL for %s",
                    m_sName.c_str());
    m_hEvent = zr::sys::CreateEvent(security.GetAttributes(), manualReset, initialState,
                                    kernelName.c_str());
    // Another process may have created it between the two calls.
    created = m_hEvent && zr::sys::LastError() != zr::sys::kErrorAlreadyExists;
  }
  if (!m_hEvent) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZREvent::OpenCreate", "EVT: Unable to create the Event %s",
                  m_sName.c_str());
    ZRLibReportEvent(kEventCreateFailed, m_sName.c_str());
    // The process ends here, so the code below can rely on a handle and Open never returns false.
    ZRLibFatalExit(1);
  }
  // Counted once per handle held; Free takes the count back, and only when there is a handle.
  ZRLibCountUp(ZR_SHARE_KIND_EVENT);
  PurifyAddHandle(m_hEvent, __FILE__, __LINE__);
  // A new event starts unsignalled; an existing one keeps its state.
  if (created) Reset("ZREvent::OpenCreate", __LINE__);
  return true;
}

bool ZREvent::Free() {
  if (!m_hEvent) return true;
  PurifyRemoveHandle(m_hEvent, __FILE__, __LINE__);
  bool closed = zr::sys::CloseHandle(m_hEvent);
  if (!closed)
    ZRLibWriteLog(__FILE__, __LINE__, "ZREvent::Free", "EVT: Close Handle on Event Fails");
  ZRLibCountDown(ZR_SHARE_KIND_EVENT);
  // The handle is forgotten and the count dropped even when closing failed, so a second Free or
  // the destructor does nothing more.
  m_hEvent = nullptr;
  return closed;
}

void ZREvent::Record(ZRLockOwner& record, const char* owner, int line) {
  std::lock_guard<std::mutex> guard(m_Records);
  record.Set(owner, line);
}

bool ZREvent::Set(const char* owner, int line) {
  if (!m_hEvent) return false;
  // The record is written before the signal, so a waiter woken by this call already finds its
  // setter recorded.
  Record(m_Signalled, owner, line);
  return zr::sys::SetEvent(m_hEvent);
}

bool ZREvent::Reset(const char* owner, int line) {
  if (!m_hEvent) return false;
  Record(m_Reset, owner, line);
  return zr::sys::ResetEvent(m_hEvent);
}

bool ZREvent::IsSet() {
  return m_hEvent && zr::sys::WaitForSingleObject(m_hEvent, 0) == zr::sys::kWaitObject0;
}

bool ZREvent::Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  if (!doLock) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZREvent::Lock", "EVT: Error Lock without boolean by %s:%d",
                  owner ? owner : "", line);
    // With doLock false nothing is waited for or consumed, yet the call counts as a success; the
    // log line is the only trace.
    return true;
  }
  if (!m_hEvent) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZREvent::Lock", "EVT: Cannot Wait on a NULL Event");
    ZRPauseWithoutHandle(timeoutMs);
    return false;
  }
  uint32_t result = zr::sys::WaitForSingleObject(m_hEvent, timeoutMs);
  if (result == zr::sys::kWaitObject0) {
    // The wait itself clears an auto-reset event, while a manual-reset one stays signalled until
    // this Reset. The reset is recorded under the same owner and line as the acquisition.
    if (m_bManualReset) Reset(owner, line);
    Record(m_Acquired, owner, line);
    return true;
  }
  // A timeout is an ordinary outcome and is not logged. Only other results, such as a failed wait,
  // reach the lines below.
  if (result == zr::sys::kWaitTimeout) return false;

  // The records are copied under the mutex and logged after it is released, so other threads' Set
  // and Reset calls do not wait for the log.
  ZRLockOwner signalled, acquired, reset;
  {
    std::lock_guard<std::mutex> guard(m_Records);
    signalled = m_Signalled;
    acquired = m_Acquired;
    reset = m_Reset;
  }
  const char* fn = "ZREvent::Lock";
  ZRLibWriteLog(__FILE__, __LINE__, fn, "EVT: Unknown for Event %s", m_sName.c_str());
  ZRLibWriteLog(__FILE__, __LINE__, fn, "EVT: Previous Signal by %s:%d", signalled.owner, signalled.line);
  ZRLibWriteLog(__FILE__, __LINE__, fn, "EVT: + Acquired by %s:%d", acquired.owner, acquired.line);
  ZRLibWriteLog(__FILE__, __LINE__, fn, "EVT: + Reset by %s:%d", reset.owner, reset.line);
  ZRLibWriteLog(__FILE__, __LINE__, fn, "EVT: Not Acquired by %s", owner ? owner : "");
  return false;
}

// The count is ignored: UnLock(3) sets the event once. The signal is recorded under this method's
// own name and line, not the caller's.
bool ZREvent::UnLock(int32_t /*count*/, bool doUnlock) {
  if (!doUnlock) return true;
  return Set("ZREvent::UnLock", __LINE__);
}

bool ZREvent::LockOrReturn(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return Lock(owner, line, timeoutMs, doLock);
}
// An event has no shared mode, so the read and write forms are the same wait, and a reader
// consumes the signal just as a writer does.
bool ZREvent::Lock4Read(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return Lock(owner, line, timeoutMs, doLock);
}
bool ZREvent::Lock4Write(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return Lock(owner, line, timeoutMs, doLock);
}
bool ZREvent::UnLock4Read(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
bool ZREvent::UnLock4Write(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
