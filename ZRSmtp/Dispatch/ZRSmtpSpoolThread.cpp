// The common body of the spool threads (see ZRSmtpSpoolThread.h).
#include "ZRSmtpSpoolThread.h"

#include <algorithm>
#include <climits>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSmtpLinks.h"
#include "ZRSys.h"

ZRSmtpSpoolThread::ZRSmtpSpoolThread(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {
  m_Name.Set(name && *name ? name : "Ova Application");
}

void ZRSmtpSpoolThread::Log(const char* word) const {
  std::string text = std::string(GetRhythm().logText) + word;
  WriteLogDll(__FILE__, __LINE__, "ZRSmtpSpoolThread", "%s", text.c_str());
}

int32_t ZRSmtpSpoolThread::DefaultPeriod() const { return ZRGlobalSmtp::GetInstance()->m_DispatcherTimer; }

void ZRSmtpSpoolThread::RequestStop() {
  ZREvent* wake = GetRhythm().wake;
  if (wake) wake->Set("ZRSmtpSpoolThread", __LINE__);
}

bool ZRSmtpSpoolThread::Sleep() {
  Log("Sleeping...");
  Rhythm rhythm = GetRhythm();
  int32_t wait = zrsmtp::SecondsToNextRun(rhythm.treatment, m_LastRun, DefaultPeriod());
  // Work due before the pass is done in the sleep (a wake-up ends it).
  for (int64_t due = IdleDueMs(); due >= 0; due = IdleDueMs()) {
    if (Stopping()) return false;
    if (due > 0 && rhythm.wake->Lock("ZRSmtpSpoolThread", __LINE__, int32_t(std::min<int64_t>(due, INT32_MAX))))
      return !Stopping();
    IdleWork();
  }
  return zrsmtp::WaitForPass(*this, *rhythm.wake, wait);
}

uint32_t ZRSmtpSpoolThread::OverridableExecution() {
  for (;;) {
    m_LastRun = zr::sys::Now();
    if (Enabled()) ExecutionLoop();
    if (!Sleep()) return 0;
  }
}

bool ZRSmtpSpoolThread::LetOthersIn() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  settings->m_MutexSerialize.UnLock();
  int64_t waitMs = int64_t(settings->m_MutexTimeOut) * 1000;
  if (waitMs > INT32_MAX) waitMs = INT32_MAX;
  return settings->m_MutexSerialize.LockOrReturn("ZRSmtpSpoolThread", __LINE__, int32_t(waitMs));
}

bool ZRSmtpSpoolThread::ExecutionLoop() {
  PassBeforeMutex();
  Log("Waiting...");
  zrsmtp::SerializedStep step("ZRSmtpSpoolThread", __LINE__);
  Log("Starting...");
  if (!step.Held()) {
    Log("Locking Problems...");
    m_Failures.Failed();
    return true;
  }
  Pass();
  AfterPass();
  m_Failures.Reset();
  step.Release();
  PassOutsideMutex();
  Log("Ending...");
  return true;
}
