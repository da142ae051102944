// ZRSmtpSpoolThread: the common body of the SMTP program's threads that
// work the spool and the mailbox store (dispatcher, mover, the four reply
// threads): a pass at start (when enabled), then a wait on the thread's own
// wake-up event for the seconds the schedule gives its treatment, until the
// program stops. Each pass runs under "ZRSmtp - Smtp Serialize Mutex",
// taken within "Mutex Time Out"; a pass that cannot take it is logged and
// counted, and "Restart Program On Lock Error" such passes in a row restart
// the program.
//
// A derived class names its treatment, wake-up event, default period and
// log text ("<tag><name> Thread ", followed by "Sleeping...",
// "Waiting...", "Starting...", "Ending...", "Locking Problems...") and
// supplies Pass (the work under the mutex), optionally PassBeforeMutex
// (what the pass must learn from tables, name servers and the data server:
// no thread waits on them while it holds the mutex) and PassOutsideMutex
// (work that other threads' passes may overlap, run after the mutex is
// released) and, when it may be switched off, Enabled.
//
// Threads are built by the service's thread set, auto-deleting, and end when
// the program stops (the stop event, tested with IsSet).
#pragma once

#include <cstdint>
#include <string>

#include "ZRSmtpPass.h"
#include "ZRString.h"
#include "ZRThread.h"

class ZREvent;

class ZRSmtpSpoolThread : public ZRThread {
 public:
  struct Rhythm {
    const char* treatment;     // scheduler treatment ("DISPATCHER", ...)
    const char* logText;       // "DSP: Dispatcher Thread "
    ZREvent* wake;             // the thread's wake-up event
  };

  ZRSmtpSpoolThread(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRSmtpSpoolThread() override = default;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // One locked pass; always true.
  virtual bool ExecutionLoop();

  int64_t GetLastRun() const { return m_LastRun; }
  int GetLockFailures() const { return m_Failures.Count(); }

 protected:
  virtual Rhythm GetRhythm() const = 0;
  // The longest sleep between passes, in seconds.
  virtual int32_t DefaultPeriod() const;
  // Whether a pass runs at all (the reply threads' switches).
  virtual bool Enabled() const { return true; }
  // Before the mutex is taken: what the pass asks tables, name servers and
  // the data server.
  virtual void PassBeforeMutex() {}
  // The work of a pass, under the mutex.
  virtual void Pass() = 0;
  // After a pass that ran (the dispatcher wakes the mailer).
  virtual void AfterPass() {}
  // Work of a pass that needs no serialising, after the mutex is released
  // (the mover's takings from the dispatcher's copies).
  virtual void PassOutsideMutex() {}
  // Work due between passes: IdleDueMs is the milliseconds until it is
  // due (-1: none); the sleep then ends that early for IdleWork, and goes
  // on sleeping after it.
  virtual int64_t IdleDueMs() const { return -1; }
  virtual void IdleWork() {}

  // Between two steps of a long pass: the mutex let go and taken again, so
  // the other threads' steps (the mailer's) go on meanwhile; false when it
  // could not be taken again (the pass then ends).
  bool LetOthersIn();

  void Log(const char* word) const;
  bool Stopping() const { return zrsmtp::Stopping(*this); }

 private:
  bool Sleep();

  zrsmtp::LockFailures m_Failures;
  int64_t m_LastRun = 0;
  ZRString m_Name;
  [[maybe_unused]] int m_iIdentifier = 0;
};
