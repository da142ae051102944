// ZRThreadCleanerPop3: the mail-access program's cleaner. It runs the
// archive-and-purge rows of the phase "POP3" over the mailbox store once
// at start and then once a period: the least of "Clean Read File After",
// "Clean Log File After" and "Clean Pop3 Delay", unless the scheduler's
// "CLEANPOP3" rows say otherwise; "ZRPop3 - Cleaner Event" wakes it early.
// With "Pop3 Cleaner Use Mutex" a pass runs under "ZRPop3 - Pop3 Serialize
// Mutex" (waiting at most "Mutex Time Out").
//
// Started once by the service, auto-deleting; ends when the program stops
// ("ZRPop3 - Stop Threads Event"). Log lines "CLR: ...". A pass that cannot
// take the mutex is logged and counted; "Restart Program On Lock Error"
// such passes in a row restart the program.
#pragma once

#include <cstdint>

#include "ZRString.h"
#include "ZRThread.h"
#include "ZRThreadPass.h"

class ZRThreadCleanerPop3 : public ZRThread {
 public:
  ZRThreadCleanerPop3(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadCleanerPop3() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // One pass; false when the program stops.
  virtual bool ExecutionLoop();

  // The period when no schedule row decides.
  static int32_t DefaultPeriod();
  int64_t GetLastRun() const { return m_LastRun; }
  int GetLockFailures() const { return m_Failures.Count(); }

 private:
  zrpass::LockFailures m_Failures;
  int64_t m_LastRun = 0;
  ZRString m_Name;
  [[maybe_unused]] int m_iIdentifier = 0;
};
