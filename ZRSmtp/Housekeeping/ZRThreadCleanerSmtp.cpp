// The SMTP cleaner thread (see ZRThreadCleanerSmtp.h).
#include "ZRThreadCleanerSmtp.h"

#include <algorithm>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSmtpLinks.h"
#include "ZRSys.h"
#include "ZRThreadRetr.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadCleanerSmtp", "%s", text); }

}  // namespace

ZRThreadCleanerSmtp::ZRThreadCleanerSmtp(int identifier, const char* name, ZRThreadManager* manager,
                                         bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadCleanerSmtp::~ZRThreadCleanerSmtp() { Log("CLR: Terminating Cleaner Thread..."); }

// Only sets the wake event. The wait it breaks tells a stop from an early wake, and without a stop
// the thread simply runs a pass.
void ZRThreadCleanerSmtp::RequestStop() { ZRGlobalSmtp::GetInstance()->m_EventCleaner.Set("ZRThreadCleanerSmtp", __LINE__); }

int32_t ZRThreadCleanerSmtp::DefaultPeriod() {
  ZRGlobalSmtp* s = ZRGlobalSmtp::GetInstance();
  return std::min({s->m_CleanSentFileAfter, s->m_CleanLogFileAfter, s->m_CleanSmtpDelay});
}

uint32_t ZRThreadCleanerSmtp::OverridableExecution() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  ZREvent& wake = settings->m_EventCleaner;
  if (settings->m_SleepBeforeStartCleaner > 0) {
    // This wait also notices a stop, so the branch without a delay has to test for one itself.
    // Setting the event during the delay starts the first pass early.
    if (!zrsmtp::WaitForPass(*this, wake, settings->m_SleepBeforeStartCleaner)) return 0;
  } else if (zrsmtp::Stopping(*this)) {
    return 0;
  }
  // Stamped before the pass, so the next wait is reckoned from the pass's start and the purge
  // receives that same time.
  m_LastRun = zr::sys::Now();
  if (!ExecutionLoop()) return 0;
  for (;;) {
    Log("CLR: Cleaner Thread Sleeping...");
    int32_t wait = zrsmtp::SecondsToNextRun("CLEANSMTP", m_LastRun, DefaultPeriod());
    if (!zrsmtp::WaitForPass(*this, wake, wait)) return 0;
    m_LastRun = zr::sys::Now();
    if (!ExecutionLoop()) return 0;
  }
}

bool ZRThreadCleanerSmtp::ExecutionLoop() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  Log("CLR: Cleaner Thread Waiting...");
  // Read once, so that the lock and the unlock below agree even if the setting changes during the
  // pass.
  bool useMutex = settings->m_CleanerUseMutex != 0;
  if (useMutex && !settings->m_MutexSerialize.LockOrReturn("ZRThreadCleanerSmtp", __LINE__,
                                                            settings->m_MutexTimeOut * 1000)) {
    Log("CLR: Cleaner Thread Locking Problems...");
    m_Failures.Failed();
    // A missed lock does not end the thread. Since m_LastRun has already moved on, the skipped
    // work waits for the next scheduled run or wake-up.
    return true;
  }
  Log("CLR: Cleaner Thread Starting...");
  zrsmtp::ExecuteArchiveAndPurge("SMTP", m_LastRun);
  ZRThreadRetr::ClearAbandonedDownloads();
  if (useMutex) settings->m_MutexSerialize.UnLock();
  if (zrsmtp::Stopping(*this)) return false;
  Log("CLR: Cleaner Thread Ending...");
  m_Failures.Reset();
  return true;
}
