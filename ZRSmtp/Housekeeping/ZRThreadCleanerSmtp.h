// ZRThreadCleanerSmtp: the SMTP program's cleaner. After "Sleep Before
// Start Cleaner" it runs the archive-and-purge rows of the phase "SMTP"
// (SmtpDone, logs, spam and refused folders, Incoming) once a period: the
// smaller of "Clean Sent File After" and "Clean Log File After", at most
// "Clean Smtp Delay", unless the scheduler's "CLEANSMTP" rows say
// otherwise; "ZRSmtp - Cleaner Event" wakes it early. With "Cleaner Use
// Mutex" a pass runs under "ZRSmtp - Smtp Serialize Mutex".
//
// Started once by the service, auto-deleting; ends when the program stops.
// Log lines "CLR: ...". A pass that cannot take the mutex is logged and
// counted; "Restart Program On Lock Error" such passes in a row restart the
// program.
#pragma once

#include <cstdint>

#include "ZRSmtpPass.h"
#include "ZRString.h"
#include "ZRThread.h"

class ZRThreadCleanerSmtp : public ZRThread {
 public:
  ZRThreadCleanerSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadCleanerSmtp() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // One pass; false when the program stops.
  virtual bool ExecutionLoop();

  // The period when no schedule row decides.
  static int32_t DefaultPeriod();
  int64_t GetLastRun() const { return m_LastRun; }

 private:
  zrsmtp::LockFailures m_Failures;
  int64_t m_LastRun = 0;
  ZRString m_Name;
  [[maybe_unused]] int m_iIdentifier = 0;
};
