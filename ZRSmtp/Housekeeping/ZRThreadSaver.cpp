// The SMTP saver thread (see ZRThreadSaver.h).
#include "ZRThreadSaver.h"

#include "ServiceSmtp.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSmtpLinks.h"
#include "ZRSys.h"

namespace {

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRThreadSaver", "%s", text); }

}  // namespace

ZRThreadSaver::ZRThreadSaver(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

ZRThreadSaver::~ZRThreadSaver() { Log("SAV: Terminating Saver Thread..."); }

void ZRThreadSaver::RequestStop() { ZRGlobalSmtp::GetInstance()->m_EventSaver.Set("ZRThreadSaver", __LINE__); }

// Counts from m_LastRun, which the caller must have set beforehand; false means the program is
// stopping.
bool ZRThreadSaver::Sleep() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  Log("SAV: Saver Thread Sleeping...");
  int32_t wait = zrsmtp::SecondsToNextRun("SAVERSMTP", m_LastRun, settings->m_CleanLogFileAfter);
  return zrsmtp::WaitForPass(*this, settings->m_EventSaver, wait);
}

uint32_t ZRThreadSaver::OverridableExecution() {
  // No pass has run yet: this makes the first wait count from the thread's start instead of from
  // time 0.
  m_LastRun = zr::sys::Now();
  if (!Sleep()) return 0;
  for (;;) {
    m_LastRun = zr::sys::Now();
    // The base version returns true even after a failed lock, so here a stop is noticed in Sleep.
    // An override can end the thread by returning false.
    if (!ExecutionLoop()) return 0;
    if (!Sleep()) return 0;
  }
}

bool ZRThreadSaver::ExecutionLoop() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  Log("SAV: Saver Thread Waiting...");
  bool locked = settings->m_MutexSerialize.LockOrReturn("ZRThreadSaver", __LINE__, settings->m_MutexTimeOut * 1000);
  Log("SAV: Saver Thread Starting...");
  if (!locked) {
    Log("SAV: Saver Thread Locking Problems...");
    m_Failures.Failed();
    return true;
  }
  // The tables keep their own locks; a save that goes to the data server
  // must not hold the passes' mutex while it waits on it.
  settings->m_MutexSerialize.UnLock();
  // The pointer serves only as a sign that a service was bound, as SaveFiles is called on the
  // class. While it is null, a pass saves nothing but still clears the failure count.
  if (m_pService.load()) ServiceSmtp::SaveFiles();
  Log("SAV: Saver Thread Ending...");
  m_Failures.Reset();
  return true;
}
