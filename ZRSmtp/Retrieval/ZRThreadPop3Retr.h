// ZRThreadPop3Retr: the master of remote retrieval, started with the SMTP
// service when "Pop3 Retrieve Enable" is on. Multi-threaded ("MultiThreaded
// Retriever" 1): it starts "Thread Retriever Count" workers (ZRThreadRetr),
// waits "Sleep Before POP3 Retriever" seconds (or until "ZRSmtp - Retriever
// Event"), then runs a pass at once and again on the event or the schedule
// ("RETRIEVER", default "Pop3 Timer"). Mono-threaded: one worker runs the
// passes in the master's own thread.
//
// A pass (Execution) holds "ZRSmtp - Smtp Serialize Mutex" throughout,
// reloads changed tables, connects the RTC line when under RTC control,
// gives one work order per POP3 host of the account table (sorted by host,
// so a host's accounts go to one worker, in sequence; hosts in parallel),
// stops at a closed scheduler window ("TP3: Time is Over for RETRIEVER"),
// waits for every worker, then wakes the mover and the mailer. Lock
// failures are counted; "Restart Program On Lock Error" in a row restart
// the program.
//
// Workers end on the stop event: the master wakes each, asks it to stop
// (which shuts a running session's socket) and joins it within the
// thread's stop time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZRSmtpPass.h"
#include "ZRThread.h"

class ZRThreadRetr;

class ZRThreadPop3Retr : public ZRThread {
 public:
  static constexpr int kMaxWorkers = 96;

  ZRThreadPop3Retr(int number, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadPop3Retr() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  void MultiThreadRoutine();
  // One pass; always true.
  bool Execution();
  // Gives host to the first idle worker (waiting for one while all are
  // busy); false when the program stops first.
  bool AddEntry(const std::string& host);
  // Waits until no worker is busy (or the program stops).
  void WaitEntries();

  // The hosts of the account rows in table order, each run of one host
  // (case ignored) given once; rows without host skipped.
  static std::vector<std::string> WorkOrders(const std::vector<std::string>& hosts);


 private:
  int m_iNumber;
  std::string m_Name;
  std::vector<std::unique_ptr<ZRThreadRetr>> m_Workers;
  int64_t m_iPassStart = 0;
  zrsmtp::LockFailures m_Failures;
};
