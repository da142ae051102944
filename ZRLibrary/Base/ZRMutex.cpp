// Named mutexes (see ZRMutex.h).
#include "ZRMutex.h"

#include "ZRKernelName.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLockSupport.h"
#include "ZRSecurityAttributes.h"

namespace {
// Opens or creates a named system mutex and ties every successful wait to a per-thread hold count
// kept under m_iId. Both OpenCreate forms end in Open, and the lock methods end in Wait, which
// adds the hold that UnLock later looks for before it releases anything. m_Section guards just the
// last-owner record used in the log lines, not the mutex handle.
constexpr uint32_t kMutexCreateFailed = 0xC002001B;
constexpr int kExitDeadlock = 255;
}  // namespace

ZRMutex::ZRMutex() : m_iId(ZRNewLockId()) {}

ZRMutex::ZRMutex(const char* name) : ZRMutex() { OpenCreateNamed(name); }

ZRMutex::~ZRMutex() { Free(); }

bool ZRMutex::OpenCreate(const char* fullName) {
  if (!fullName) return false;
  return Open(ZRLimitObjectName(fullName));
}

bool ZRMutex::OpenCreateNamed(const char* name) {
  if (!name) return false;
  return Open(ZRBuildObjectName("Ova - Mutex - ", nullptr, nullptr, name));
}

bool ZRMutex::Open(const std::string& fullName) {
  // Drops a mutex opened earlier, so that its handle and its resource count are given back before
  // the new one replaces it.
  Free();
  m_sName = fullName;
  std::string kernelName = ZRKernelObjectName(fullName);
  ZRSecurityAttributes security(false, false);

  m_hMutex = zr::sys::OpenMutex(kernelName.c_str());
  if (!m_hMutex) {
    if (!security.GetAttributes())
      ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::OpenCreate", "MUT: Unable to create the DACL for %s",
                    m_sName.c_str());
    // Created unowned, so the creating program must call Lock like the others. Missing attributes
    // are only logged, and creation is still tried.
    m_hMutex = zr::sys::CreateMutex(security.GetAttributes(), false, kernelName.c_str());
  }
  if (!m_hMutex) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::OpenCreate", "MUT: Unable to create the Mutex %s",
                  m_sName.c_str());
    ZRLibReportEvent(kMutexCreateFailed, m_sName.c_str());
    // Does not return, so the code below always has a handle, and OpenCreate returns false for a
    // null name only.
    ZRLibFatalExit(1);
  }
  ZRLibCountUp(ZR_SHARE_KIND_MUTEX);
  PurifyAddHandle(m_hMutex, __FILE__, __LINE__);
  return true;
}

bool ZRMutex::Free() {
  if (!m_hMutex) return true;
  // Must come before the close, as UnLock needs the handle. It releases nothing when this thread
  // has no hold.
  UnLock(1, true);
  PurifyRemoveHandle(m_hMutex, __FILE__, __LINE__);
  bool closed = zr::sys::CloseHandle(m_hMutex);
  if (!closed) ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::Free", "EVT: Close Handle on Mutex Fails");
  ZRLibCountDown(ZR_SHARE_KIND_MUTEX);
  m_hMutex = nullptr;
  ZRForgetThreadHolds(m_iId);
  return closed;
}

int ZRMutex::GetHoldCount() const { return ZRThreadHoldCount(m_iId); }

void ZRMutex::LogWithLastOwner(const char* what) {
  ZRLockOwner last;
  {
    // The record is copied under the section and logged after it, so slow log output does not hold
    // up a thread that has just taken the mutex.
    std::lock_guard<std::mutex> guard(m_Section);
    last = m_LastOwner;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::Lock", "MUT: %s for Mutex %s", what, m_sName.c_str());
  ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::Lock", "MUT: Previous Lock %s:%d", last.owner, last.line);
}

bool ZRMutex::Wait(const char* owner, int line, int32_t timeoutMs, bool fatalOnTimeout) {
  if (!m_hMutex) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::Lock", "MUT: Cannot Wait on a NULL Mutex %s",
                  m_sName.c_str());
    // Without the pause, a caller that retries in a loop would spin.
    ZRPauseWithoutHandle(timeoutMs);
    return false;
  }
  switch (zr::sys::WaitForSingleObject(m_hMutex, timeoutMs)) {
    case zr::sys::kWaitObject0: {
      std::lock_guard<std::mutex> guard(m_Section);
      // Recorded after a successful wait and not cleared by UnLock, so the owner in a time-out's
      // log lines is the last taker through this object, who may have released the mutex since.
      // Holders in other programs do not appear.
      m_LastOwner.Set(owner, line);
      ZRThreadHoldAdd(m_iId, 1);
      return true;
    }
    case zr::sys::kWaitTimeout:
      LogWithLastOwner("Timeout");
      // Applies to any time-out passed to Lock, however short, so a caller that only probes must
      // use LockOrReturn.
      if (fatalOnTimeout) ZRLibFatalExit(kExitDeadlock);
      return false;
    case zr::sys::kWaitAbandoned:
      // The holder died: what it guarded may be half done, so this caller
      // is told no, and the mutex is given back at once so that nobody
      // else stalls behind a hold no one counts.
      LogWithLastOwner("Abandonned");
      zr::sys::ReleaseMutex(m_hMutex);
      return false;
    default:
      LogWithLastOwner("Unknown");
      return false;
  }
}

bool ZRMutex::Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  // Reports success without taking anything. The matching UnLock must get false as well, or it
  // would give back a hold this thread took earlier.
  if (!doLock) return true;
  return Wait(owner, line, timeoutMs, true);
}

bool ZRMutex::LockOrReturn(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  if (!doLock) return true;
  return Wait(owner, line, timeoutMs, false);
}

bool ZRMutex::UnLock(int32_t /*count*/, bool doUnlock) {
  // The count argument is ignored: UnLock(3) still gives back one hold, so two successful locks
  // need two calls.
  if (!doUnlock) return true;
  if (!m_hMutex) return false;
  if (ZRThreadHoldCount(m_iId) == 0) return true;
  // The hold is dropped before the release and is not restored if the release fails.
  ZRThreadHoldAdd(m_iId, -1);
  if (zr::sys::ReleaseMutex(m_hMutex)) return true;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRMutex::UnLock", "MUT: Release Fails for Mutex %s", m_sName.c_str());
  return false;
}

bool ZRMutex::Lock4Read(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  // Readers and writers take the same exclusive mutex here, so two readers shut each other out,
  // and a time-out returns false instead of ending the program.
  return LockOrReturn(owner, line, timeoutMs, doLock);
}
bool ZRMutex::Lock4Write(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}
bool ZRMutex::UnLock4Read(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
bool ZRMutex::UnLock4Write(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
