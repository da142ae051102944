// The rhythm of the background threads (see ZRSmtpPass.h), on the SMTP
// program's events: the shared rhythm of ZRThreadPass.
#include "ZRSmtpPass.h"

#include "ZRGlobalSmtp.h"
#include "ZRThreadPass.h"

namespace zrsmtp {

bool Stopping(const ZRThread& thread) {
  return zrpass::Stopping(thread, ZRGlobalSmtp::GetInstance()->m_EventStopThreads);
}

bool WaitForPass(const ZRThread& thread, ZREvent& wake, int64_t seconds) {
  return zrpass::WaitForPass(thread, ZRGlobalSmtp::GetInstance()->m_EventStopThreads, wake, seconds);
}

void LockFailures::Failed() { m_Failures.Failed(ZRGlobalSmtp::GetInstance()->m_RestartProgramOnLockError); }

}  // namespace zrsmtp
