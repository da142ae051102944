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
#include <future>
#include <string>

#include "ZRThread.h"

class ZRThreadOvaDataStopper : public ZRThread {
 public:
  explicit ZRThreadOvaDataStopper(const char* name = "Ova Application", int32_t flag = 0);
  ~ZRThreadOvaDataStopper() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;

  // Waits (bounded) until the thread has begun to wait for the close
  // request, so its first line is in the log before the process goes on
  // (a process that registers and ends at once would otherwise end first).
  bool WaitUntilWaiting(int32_t milliseconds);

 private:
  std::promise<void> m_Waiting;
  std::future<void> m_WaitingSeen = m_Waiting.get_future();
  std::string m_Name;
  int32_t m_iFlag;  // kept, never read
};
