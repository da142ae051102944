// The mail-access cleaner thread (see ZRThreadCleanerPop3.h).
#include "ZRThreadCleanerPop3.h"

#include <algorithm>

#include "ZRArchivePurge.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadCleanerPop3", "%s", text); }

ZREvent& StopEvent() { return ZRGlobalPop3::GetInstance()->m_EventStopThreads; }

}  // namespace

ZRThreadCleanerPop3::ZRThreadCleanerPop3(int identifier, const char* name, ZRThreadManager* manager,
                                         bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadCleanerPop3::~ZRThreadCleanerPop3() { Log("CLR: Terminating Cleaner Thread..."); }

void ZRThreadCleanerPop3::RequestStop() {
  ZRGlobalPop3::GetInstance()->m_EventCleaner.Set("ZRThreadCleanerPop3", __LINE__);
}

int32_t ZRThreadCleanerPop3::DefaultPeriod() {
  ZRGlobalPop3* s = ZRGlobalPop3::GetInstance();
  return std::min({s->m_CleanReadFileAfter, s->m_CleanLogFileAfter, s->m_CleanPop3Delay});
}

uint32_t ZRThreadCleanerPop3::OverridableExecution() {
  ZREvent& wake = ZRGlobalPop3::GetInstance()->m_EventCleaner;
  if (zrpass::Stopping(*this, StopEvent())) return 0;
  m_LastRun = zr::sys::Now();
  if (!ExecutionLoop()) return 0;
  for (;;) {
    Log("CLR: Cleaner Thread Sleeping...");
    int32_t wait = ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun("CLEANPOP3", m_LastRun, DefaultPeriod());
    if (!zrpass::WaitForPass(*this, StopEvent(), wake, wait)) return 0;
    m_LastRun = zr::sys::Now();
    if (!ExecutionLoop()) return 0;
  }
}

bool ZRThreadCleanerPop3::ExecutionLoop() {
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  Log("CLR: Cleaner Thread Waiting...");
  bool useMutex = settings->m_Pop3CleanerUseMutex != 0;
  if (useMutex && !settings->m_MutexSerialize.LockOrReturn("ZRThreadCleanerPop3::ExecutionLoop", __LINE__,
                                                            zrpass::MilliSeconds(settings->m_MutexTimeOut))) {
    Log("CLR: Cleaner Thread Locking Problems...");
    m_Failures.Failed(ZRGlobalSmtp::GetInstance()->m_RestartProgramOnLockError);
    return !zrpass::Stopping(*this, StopEvent());
  }
  Log("CLR: Cleaner Thread Starting...");
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRArchivePurge>().ExecuteArchiveAndPurge(&context, "POP3", m_LastRun);
  if (useMutex) settings->m_MutexSerialize.UnLock();
  if (zrpass::Stopping(*this, StopEvent())) return false;
  Log("CLR: Cleaner Thread Ending...");
  m_Failures.Reset();
  return true;
}
