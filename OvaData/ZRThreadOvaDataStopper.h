// ZRThreadOvaDataStopper: the data server's stopper thread: it waits for the
// suite-wide close request "ZROva - OvaData Program Stopper" (the event the
// mail-access settings object holds) and then ends the process at once
// with exit code 0, also in the middle of a call: the log is flushed and
// the process leaves through _exit, so no destructor runs under a worker
// that still uses a table. No table is saved.
//
// One per process, never deleted (the process ends from inside it).
#pragma once

#include <cstdint>
#include <string>

#include "ZRThread.h"

class ZRThreadOvaDataStopper : public ZRThread {
 public:
  explicit ZRThreadOvaDataStopper(const char* name = "Ova Application", int32_t flag = 0);
  ~ZRThreadOvaDataStopper() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;

 private:
  std::string m_Name;
  int32_t m_iFlag;  // kept, never read
};
