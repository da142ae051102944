// The rhythm of the background threads (see ZRThreadPass.h).
#include "ZRThreadPass.h"

#include <climits>

#include "ZREvent.h"
#include "ZRThread.h"

namespace zrpass {

bool Stopping(const ZRThread& thread, ZREvent& stop) { return stop.IsSet() || thread.IsStopRequested(); }

bool WaitForPass(const ZRThread& thread, ZREvent& stop, ZREvent& wake, int64_t seconds) {
  if (Stopping(thread, stop)) return false;
  if (seconds < 1) seconds = 1;
  int64_t ms = seconds * 1000;
  wake.Lock("zrpass::WaitForPass", __LINE__, ms > INT32_MAX ? INT32_MAX : int32_t(ms));
  return !Stopping(thread, stop);
}

int32_t MilliSeconds(int32_t seconds) {
  int64_t ms = int64_t(seconds) * 1000;
  return ms > INT32_MAX ? INT32_MAX : ms < 0 ? 0 : int32_t(ms);
}

bool LockFailures::Failed(int32_t limit) {
  ++m_iCount;
  if (limit <= 0 || m_iCount < limit) return false;
  m_iCount = 0;
  ZRThread::RestartProgram();
  return true;
}

}  // namespace zrpass
