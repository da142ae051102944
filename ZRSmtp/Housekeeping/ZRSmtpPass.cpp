// The rhythm of the background threads (see ZRSmtpPass.h).
#include "ZRSmtpPass.h"

#include <climits>

#include "ZREvent.h"
#include "ZRGlobalSmtp.h"
#include "ZRThread.h"

namespace zrsmtp {

bool Stopping(const ZRThread& thread) {
  return ZRGlobalSmtp::GetInstance()->m_EventStopThreads.IsSet() || thread.IsStopRequested();
}

bool WaitForPass(const ZRThread& thread, ZREvent& wake, int64_t seconds) {
  if (Stopping(thread)) return false;
  if (seconds < 1) seconds = 1;
  int64_t ms = seconds * 1000;
  wake.Lock("zrsmtp::WaitForPass", __LINE__, ms > INT32_MAX ? INT32_MAX : int32_t(ms));
  return !Stopping(thread);
}

void LockFailures::Failed() {
  ++m_iCount;
  int limit = ZRGlobalSmtp::GetInstance()->m_RestartProgramOnLockError;
  if (limit > 0 && m_iCount >= limit) {
    m_iCount = 0;
    ZRThread::RestartProgram();
  }
}

}  // namespace zrsmtp
