// The rhythm of the background threads (see ZRSmtpPass.h), on the SMTP
// program's events: the shared rhythm of ZRThreadPass.
#include "ZRSmtpPass.h"

#include <climits>

#include "ZRGlobalSmtp.h"
#include "ZRThreadPass.h"

namespace zrsmtp {

bool Stopping(const ZRThread& thread) {
  return zrpass::Stopping(thread, ZRGlobalSmtp::GetInstance()->m_EventStopThreads);
}

bool WaitForPass(const ZRThread& thread, ZREvent& wake, int64_t seconds) {
  return zrpass::WaitForPass(thread, ZRGlobalSmtp::GetInstance()->m_EventStopThreads, wake, seconds);
}

SerializedStep::SerializedStep(const char* owner, int line) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  int64_t waitMs = int64_t(smtp.m_MutexTimeOut) * 1000;
  m_bHeld = smtp.m_MutexSerialize.LockOrReturn(owner, line, int32_t(waitMs > INT32_MAX ? INT32_MAX : waitMs));
}

void SerializedStep::Release() {
  if (!m_bHeld) return;
  m_bHeld = false;
  ZRGlobalSmtp::GetInstance()->m_MutexSerialize.UnLock();
}

void LockFailures::Failed() { m_Failures.Failed(ZRGlobalSmtp::GetInstance()->m_RestartProgramOnLockError); }

}  // namespace zrsmtp
