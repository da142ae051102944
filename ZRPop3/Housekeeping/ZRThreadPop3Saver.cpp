// The mail-access saver thread (see ZRThreadPop3Saver.h).
#include "ZRThreadPop3Saver.h"

#include "ServicePop3.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3Saver", "%s", text); }

}  // namespace

ZRThreadPop3Saver::ZRThreadPop3Saver(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadPop3Saver::~ZRThreadPop3Saver() { Log("SAV: Terminating Pop3 Saver Thread..."); }

void ZRThreadPop3Saver::RequestStop() { ZRGlobalPop3::GetInstance()->m_EventSaver.Set("ZRThreadPop3Saver", __LINE__); }

bool ZRThreadPop3Saver::Sleep() {
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  Log("SAV: Saver Thread Sleeping...");
  int32_t wait =
      ZRTableRegistry::Get<ZRScheduler>().GetSecondsToNextRun("SAVERPOP3", m_LastRun, settings->m_CleanLogFileAfter);
  return zrpass::WaitForPass(*this, settings->m_EventStopThreads, settings->m_EventSaver, wait);
}

uint32_t ZRThreadPop3Saver::OverridableExecution() {
  m_LastRun = zr::sys::Now();
  if (!Sleep()) return 0;
  for (;;) {
    m_LastRun = zr::sys::Now();
    ExecutionLoop();
    m_LastRun = zr::sys::Now();
    if (!Sleep()) return 0;
  }
}

bool ZRThreadPop3Saver::ExecutionLoop() {
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  Log("SAV: Saver Thread Waiting...");
  bool locked = settings->m_MutexSerialize.LockOrReturn("ZRThreadPop3Saver::ExecutionLoop", __LINE__,
                                                        zrpass::MilliSeconds(settings->m_MutexTimeOut));
  Log("SAV: Saver Thread Starting...");
  if (!locked) {
    Log("SAV: Saver Thread Locking Problems...");
    m_Failures.Failed(ZRGlobalSmtp::GetInstance()->m_RestartProgramOnLockError);
    return true;
  }
  // The tables keep their own locks; a save that goes to the data server
  // must not hold the mutex while it waits on it.
  settings->m_MutexSerialize.UnLock();
  if (m_pService.load()) ServicePop3::SaveFiles();
  Log("SAV: Saver Thread Ending...");
  m_Failures.Reset();
  return true;
}
