// The rhythm of the background threads (see ZRThreadPass.h).
#include "ZRThreadPass.h"

#include <algorithm>
#include <climits>

#include "ZREvent.h"
#include "ZRSys.h"
#include "ZRThread.h"

namespace zrpass {

bool Stopping(const ZRThread& thread, ZREvent& stop) { return stop.IsSet() || thread.IsStopRequested(); }

namespace {

// How often a wait looks at a clock moved from outside.
constexpr int64_t kMovedClockLookMs = 200;

}  // namespace

bool WaitForPass(const ZRThread& thread, ZREvent& stop, ZREvent& wake, int64_t seconds) {
  if (Stopping(thread, stop)) return false;
  if (seconds < 1) seconds = 1;
  int64_t ms = seconds * 1000;
  if (!zr::sys::ClockMoved()) {
    wake.Lock("zrpass::WaitForPass", __LINE__, ms > INT32_MAX ? INT32_MAX : int32_t(ms));
    return !Stopping(thread, stop);
  }
  // The pass is due when the suite's clock says so, or the real one, if
  // that comes first.
  int64_t due = zr::sys::NowMs() + ms;
  int64_t realDue = zr::sys::MonotonicMs() + ms;
  for (;;) {
    int64_t left = std::min(due - zr::sys::NowMs(), realDue - zr::sys::MonotonicMs());
    if (left <= 0 || Stopping(thread, stop)) break;
    int64_t slice = std::min(left, kMovedClockLookMs), before = zr::sys::MonotonicMs();
    if (wake.Lock("zrpass::WaitForPass", __LINE__, int32_t(slice))) break;
    // A wait that failed at once (no event) is not tried again and again.
    if (zr::sys::MonotonicMs() - before < slice / 2) break;
  }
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
