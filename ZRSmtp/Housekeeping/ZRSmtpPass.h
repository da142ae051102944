// ZRSmtpPass: the rhythm every background thread of the SMTP program
// shares: a pass, then a wait on the thread's own wake-up event for the
// seconds its treatment's schedule gives, until the program stops; and the
// count of passes that could not take the serialize mutex, which restarts
// the program once it reaches "Restart Program On Lock Error".
//
// The program stops when "ZRSmtp - Stop Threads Event" is set (tested with
// IsSet: it is manual-reset and every thread must see it) or when the
// thread itself was asked to stop. The stop code sets every wake-up event
// after the stop event, so a waiting thread sees the stop at once.
//
// The rhythm itself is the class library's (ZRThreadPass), shared with the
// mail-access program; this binds it to the SMTP program's events.
//
// The serialize mutex ("ZRSmtp - Smtp Serialize Mutex") keeps the passes
// over the queue folders from overlapping, but no thread holds it while it
// waits on a peer, a resolver or the data server: a pass takes it for the
// steps that read or change the folders (SerializedStep) and lets it go
// around every network wait.
//
// Used by one thread each; the functions keep no state of their own.
#pragma once

#include <cstdint>

#include "ZRThreadPass.h"

class ZREvent;
class ZRThread;

namespace zrsmtp {

// True once the program (or this thread) is stopping.
bool Stopping(const ZRThread& thread);

// Waits on wake for at most seconds (at least one); true when the thread
// goes on, false when it is stopping.
bool WaitForPass(const ZRThread& thread, ZREvent& wake, int64_t seconds);

// Counts consecutive lock failures of one thread.
class LockFailures {
 public:
  // A failed lock: counts it and restarts the program (with
  // "-restart -automatic") when the count reaches the setting.
  void Failed();
  void Reset() { m_Failures.Reset(); }
  int Count() const { return m_Failures.Count(); }

 private:
  zrpass::LockFailures m_Failures;
};

// "ZRSmtp - Smtp Serialize Mutex" for one step of a pass: taken within
// "Mutex Time Out" at construction (Held false when it was not, the
// failure logged by the mutex), released by Release or at the end of the
// scope.
class SerializedStep {
 public:
  SerializedStep(const char* owner, int line);
  ~SerializedStep() { Release(); }
  SerializedStep(const SerializedStep&) = delete;
  SerializedStep& operator=(const SerializedStep&) = delete;
  bool Held() const { return m_bHeld; }
  void Release();

 private:
  bool m_bHeld = false;
};

}  // namespace zrsmtp
