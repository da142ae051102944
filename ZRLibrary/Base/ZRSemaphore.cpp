// Named semaphores (see ZRSemaphore.h).
#include "ZRSemaphore.h"

#include <algorithm>

#include "ZRKernelName.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLockSupport.h"
#include "ZRLockWaitCheck.h"
#include "ZRSecurityAttributes.h"

namespace {
constexpr uint32_t kSemaphoreCreateFailed = 0xC002001A;
constexpr int kExitDeadlock = 255;
}  // namespace

// Leaves the handle null: until an Init method has run, Wait logs and returns false, and so does
// an UnLock that is asked to release.
ZRSemaphore::ZRSemaphore() = default;

ZRSemaphore::ZRSemaphore(const char* name) { InitSemaphoreNamed(name, 1, 1); }

// Free gives back a single unit, so the units still held go first, while the handle is open. With
// a maximum of 3 and 2 units held, UnLock(3) releases 2 and the UnLock inside Free finds nothing
// left. On a null handle both calls return at once.
ZRSemaphore::~ZRSemaphore() {
  UnLock(m_iMaximumCount, true);
  Free();
}

// A null name is refused before Open runs, so a semaphore that is already open stays as it was.
bool ZRSemaphore::InitSemaphore(const char* fullName, int32_t initialCount, int32_t maximumCount) {
  if (!fullName) return false;
  return Open(ZRLimitObjectName(fullName), initialCount, maximumCount);
}

bool ZRSemaphore::InitSemaphoreNamed(const char* name, int32_t initialCount, int32_t maximumCount) {
  if (!name) return false;
  return Open(ZRBuildObjectName("ZROva - Semaphore - ", nullptr, nullptr, name), initialCount,
              maximumCount);
}

bool ZRSemaphore::Open(const std::string& fullName, int32_t initialCount, int32_t maximumCount) {
  // Lets an object be initialised again. It must come before m_sName changes, because the UnLock
  // inside Free notes its release under the name the lock was taken with.
  Free();
  m_iInitialCount = std::max(initialCount, 1);
  m_iMaximumCount = std::max(maximumCount, 1);
  m_sName = fullName;
  std::string kernelName = ZRKernelObjectName(fullName);
  ZRSecurityAttributes security(false, false);

  // Opening is tried first and passes no counts, so the counts asked for here take effect only
  // when this call creates the semaphore. GetInitialCount and GetMaximumCount return the requested
  // values (raised to at least 1), not values read from an existing semaphore.
  m_hSemaphore = zr::sys::OpenSemaphore(kernelName.c_str());
  if (!m_hSemaphore) {
    if (!security.GetAttributes())
      ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::InitSemaphore",
                    "SEM: Unable to create the DACL for %s", m_sName.c_str());
    // An initial count above the maximum would be refused: hold it at the maximum.
    m_hSemaphore = zr::sys::CreateSemaphore(security.GetAttributes(),
                                            std::min(m_iInitialCount, m_iMaximumCount),
                                            m_iMaximumCount, kernelName.c_str());
  }
  if (!m_hSemaphore) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::InitSemaphore",
                  "SEM: Unable to create the Semaphore %s", m_sName.c_str());
    ZRLibReportEvent(kSemaphoreCreateFailed, m_sName.c_str());
    ZRLibFatalExit(1);
  }
  // Reached only with a live handle; this count and the tracker entry are undone in Free, so each
  // successful Open needs one Free.
  ZRLibCountUp(ZR_SHARE_KIND_SEMA);
  PurifyAddHandle(m_hSemaphore, __FILE__, __LINE__);
  return true;
}

// Returns true when nothing is open, so a second call does no harm to the share count or the
// tracker.
bool ZRSemaphore::Free() {
  if (!m_hSemaphore) return true;
  // Has to run before the handle is closed and set to null, since UnLock refuses a null handle.
  UnLock(1, true);
  PurifyRemoveHandle(m_hSemaphore, __FILE__, __LINE__);
  bool closed = zr::sys::CloseHandle(m_hSemaphore);
  if (!closed)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::Free", "EVT: Close Handle on Semaphore Fails");
  ZRLibCountDown(ZR_SHARE_KIND_SEMA);
  m_hSemaphore = nullptr;
  std::lock_guard<std::mutex> guard(m_Section);
  m_iHolds = 0;
  return closed;
}

int32_t ZRSemaphore::GetHoldCount() {
  std::lock_guard<std::mutex> guard(m_Section);
  return m_iHolds;
}

// Copies the last owner under m_Section and logs after letting it go, so writing the log does not
// hold up threads that lock or unlock. The owner shown is the last one that locked through this
// object; the unit may in fact be held through another object or program.
void ZRSemaphore::LogWithLastOwner(const char* what) {
  ZRLockOwner last;
  {
    std::lock_guard<std::mutex> guard(m_Section);
    last = m_LastOwner;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::Lock", "SEM: %s for Semaphore %s", what, m_sName.c_str());
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::Lock", "SEM: Previous Lock %s:%d", last.owner,
                last.line);
}

// The common path of Lock and LockOrReturn, which differ only in fatalOnTimeout. m_Section is not
// held during the wait, only after it; otherwise a waiting thread would block the UnLock that
// could wake it.
bool ZRSemaphore::Wait(const char* owner, int line, int32_t timeoutMs, bool fatalOnTimeout) {
  if (!m_hSemaphore) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::Lock", "SEM: Cannot Wait on a NULL Semaphore %s",
                  m_sName.c_str());
    ZRPauseWithoutHandle(timeoutMs);
    return false;
  }
  switch (zr::sys::WaitForSingleObject(m_hSemaphore, timeoutMs)) {
    // Only a successful wait records the owner and adds a hold; the cases below leave nothing to
    // give back.
    case zr::sys::kWaitObject0: {
      std::lock_guard<std::mutex> guard(m_Section);
      m_LastOwner.Set(owner, line);
      ++m_iHolds;
      zr::sys::NoteSuiteLock(1, m_sName.c_str());
      return true;
    }
    case zr::sys::kWaitTimeout:
      LogWithLastOwner("Timeout");
      // The log lines are written first, because this call does not come back.
      if (fatalOnTimeout) ZRLibFatalExit(kExitDeadlock);
      return false;
    case zr::sys::kWaitAbandoned:
      LogWithLastOwner("Abandonned");
      return false;
    default:
      LogWithLastOwner("Unknown");
      return false;
  }
}

// With doLock false the result is true although no unit was taken. The matching UnLock then needs
// doUnlock false, or it gives back a unit that another caller took through this object.
bool ZRSemaphore::Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  if (!doLock) return true;
  return Wait(owner, line, timeoutMs, true);
}

bool ZRSemaphore::LockOrReturn(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  if (!doLock) return true;
  return Wait(owner, line, timeoutMs, false);
}

// A count below 1 is taken as 1, and the result is limited to the holds: with 2 held, UnLock(5)
// releases 2 and UnLock(0) releases 1. With none held it returns true and releases nothing.
bool ZRSemaphore::UnLock(int32_t count, bool doUnlock) {
  if (!doUnlock) return true;
  if (!m_hSemaphore) return false;
  int32_t units;
  {
    std::lock_guard<std::mutex> guard(m_Section);
    // Never more than this object took: units held by others stay theirs.
    units = std::min(std::max(count, 1), m_iHolds);
    // Subtracted under the same guard that read the count, so two threads cannot both give back
    // the same unit. The units stay subtracted when the release below fails.
    m_iHolds -= units;
  }
  if (units == 0) return true;
  // One note for each unit, to balance the single note that each successful Wait made.
  for (int32_t i = 0; i < units; ++i) zr::sys::NoteSuiteLock(-1, m_sName.c_str());
  if (zr::sys::ReleaseSemaphore(m_hSemaphore, units, nullptr)) return true;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSemaphore::UnLock", "SEM: Release Fails for Semaphore %s",
                m_sName.c_str());
  return false;
}

// Readers get no sharing here: reading and writing both take one unit. Unlike Lock, a time-out
// returns false and the program goes on.
bool ZRSemaphore::Lock4Read(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}
bool ZRSemaphore::Lock4Write(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return LockOrReturn(owner, line, timeoutMs, doLock);
}
bool ZRSemaphore::UnLock4Read(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
bool ZRSemaphore::UnLock4Write(int32_t count, bool doUnlock) { return UnLock(count, doUnlock); }
