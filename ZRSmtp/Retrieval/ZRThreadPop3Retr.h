// ZRThreadPop3Retr: the master of remote retrieval, started with the SMTP
// service when "Pop3 Retrieve Enable" is on. Multi-threaded ("MultiThreaded
// Retriever" 1): it starts "Thread Retriever Count" workers (ZRThreadRetr),
// waits "Sleep Before POP3 Retriever" seconds (or until "ZRSmtp - Retriever
// Event"), then runs a pass at once and again on the event or the schedule
// ("RETRIEVER", default "Pop3 Timer"). Mono-threaded: one worker runs the
// passes in the master's own thread.
//
// A pass (Execution) reloads changed tables and reads the account table
// once into one work order per POP3 host, holding all its accounts
// whatever the rows' order (a host's accounts go to one worker, in
// sequence; hosts in parallel; an account once per pass), then takes
// "ZRSmtp - Smtp Serialize Mutex" and lets it go at once: no session runs
// under it (the tables are asked before it, so no pass waits behind the
// data server either), and the mover delivers what each account collected
// while slower providers are still at work. Under RTC control it connects
// the line and keeps it up until the pass ends (zrsmtp::RtcUse). It gives
// out the orders, stops at a closed scheduler window ("TP3: Time is Over
// for RETRIEVER"),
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
#include "ZRThreadRetr.h"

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
  // Gives a work order to the first idle worker (waiting for one while all
  // are busy); false when the program stops first.
  bool AddEntry(ZRThreadRetr::WorkOrder order);
  // Waits until no worker is busy (or the program stops).
  void WaitEntries();

 private:
  int m_iNumber;
  std::string m_Name;
  std::vector<std::unique_ptr<ZRThreadRetr>> m_Workers;
  int64_t m_iPassStart = 0;
  zrsmtp::LockFailures m_Failures;
};
