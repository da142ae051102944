// ZRThreadPass: the rhythm every background thread of the service programs
// shares (cleaners, savers, statistics): a pass, then a wait on the
// thread's own wake-up event for the seconds its treatment's schedule
// gives, until the program stops; and the count of passes in a row that
// could not take the serialize mutex, which restarts the program once it
// reaches its limit ("Restart Program On Lock Error").
//
// The program stops when its stop-threads event is set (tested with IsSet:
// it is manual-reset and every thread must see it) or when the thread
// itself was asked to stop. The stop code sets every wake-up event after
// the stop event, so a waiting thread sees the stop at once. Each program
// passes its own events; nothing here knows a program.
//
// Used by one thread each; the functions keep no state of their own.
#pragma once

#include <cstdint>

class ZREvent;
class ZRThread;

namespace zrpass {

// True once the program (or this thread) is stopping.
bool Stopping(const ZRThread& thread, ZREvent& stop);

// Waits on wake for at most seconds (at least one); true when the thread
// goes on, false when it is stopping.
bool WaitForPass(const ZRThread& thread, ZREvent& stop, ZREvent& wake, int64_t seconds);

// A time-out in seconds as milliseconds for a lock, at most INT32_MAX.
int32_t MilliSeconds(int32_t seconds);

// Counts consecutive lock failures of one thread.
class LockFailures {
 public:
  // A failed lock: counts it and restarts the program (ZRThread::
  // RestartProgram, "-restart -automatic") when the count reaches limit
  // (0 or less: never). True when a restart was asked for.
  bool Failed(int32_t limit);
  void Reset() { m_iCount = 0; }
  int Count() const { return m_iCount; }

 private:
  int m_iCount = 0;
};

}  // namespace zrpass
