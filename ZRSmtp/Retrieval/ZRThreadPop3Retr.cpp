// The master of remote retrieval (see ZRThreadPop3Retr.h).
#include "ZRThreadPop3Retr.h"

#include <climits>
#include <strings.h>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRRunProcess.h"
#include "ZRScheduler.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpRtc.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadRetr.h"

namespace {

// Runs the collection passes: builds work orders from the account table, hands each to an idle
// worker, waits until all workers are done, then wakes the mover and the mailer. Master and
// workers meet through a flag and two kinds of event: the master marks a worker active, gives it
// the order and sets that worker's event; the worker clears the flag and sets the master's event.
constexpr const char* kWhere = "ZRThreadPop3Retr";
// The waits on workers are timed, so a stop request or a freed worker is noticed within 5 s even
// without an event.
constexpr int32_t kMasterWaitMs = 5000;
// Waits of 5 s between the "still busy" log lines.
constexpr int kLogEvery = 12;

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

#define TP3_LOG(...) WriteLogDll(__FILE__, __LINE__, kWhere, __VA_ARGS__)

}  // namespace

ZRThreadPop3Retr::ZRThreadPop3Retr(int number, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iNumber(number), m_Name(name && *name ? name : "Ova Application") {}

ZRThreadPop3Retr::~ZRThreadPop3Retr() {
  TP3_LOG("TP3: Terminating Pop3 Retriever Thread...");
  // Finds nothing after a normal run, which has already emptied the vector.
  for (auto& worker : m_Workers) worker->Terminate(0);
  m_Workers.clear();
}

void ZRThreadPop3Retr::RequestStop() {
  ZRGlobalSmtp& smtp = Smtp();
  // Both events are set because the master may be sleeping between passes on the first or waiting
  // for a worker on the second.
  smtp.m_EventRetriever.Set(kWhere, __LINE__);
  smtp.m_EventRetrieverMaster.Set(kWhere, __LINE__);
}

uint32_t ZRThreadPop3Retr::OverridableExecution() {
  if (Smtp().m_MultiThreadedRetriever != 0) {
    MultiThreadRoutine();
  } else {
    // Never started as a thread: its routine runs on the master's own thread, and autoDelete is
    // false because the object lives on the stack.
    ZRThreadRetr mono(m_iNumber, m_Name.c_str(), nullptr, false);
    mono.MonoThreadRoutine();
  }
  // Workers end with the program: woken, asked to stop, joined.
  for (auto& worker : m_Workers) worker->Terminate(0);
  m_Workers.clear();
  return 0;
}

void ZRThreadPop3Retr::MultiThreadRoutine() {
  ZRGlobalSmtp& smtp = Smtp();
  int count = smtp.m_ThreadRetrieverCount;
  // Each worker needs an event of its own, so the smallest number wins: a setting of 120 with 100
  // events starts 96.
  if (count > int(smtp.m_EventRetrieverMail.size())) count = int(smtp.m_EventRetrieverMail.size());
  if (count > kMaxWorkers) count = kMaxWorkers;
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_unique<ZRThreadRetr>(i, m_Name.c_str(), nullptr, false);
    if (!worker->CreateRunning()) {
      TP3_LOG("TP3: Unable to Start Retriever #%02d", i);
      // The vector may then have gaps in its numbers: if #1 of three fails, it holds #0 and #2.
      // Events are therefore found through GetNumber, never through the position.
      continue;
    }
    m_Workers.push_back(std::move(worker));
  }
  if (smtp.m_SleepBeforePop3Retriever > 0 &&
      !zrsmtp::WaitForPass(*this, smtp.m_EventRetriever, smtp.m_SleepBeforePop3Retriever))
    return;
  for (;;) {
    // Taken before the pass, so the next run and the scheduler window are reckoned from its start,
    // not its end.
    m_iPassStart = zr::sys::Now();
    Execution();
    TP3_LOG("TP3: Pop3 Retriever Thread Sleeping...");
    int32_t wait = zrsmtp::SecondsToNextRun("RETRIEVER", m_iPassStart, smtp.m_Pop3Timer);
    if (!zrsmtp::WaitForPass(*this, smtp.m_EventRetriever, wait)) return;
  }
}

bool ZRThreadPop3Retr::Execution() {
  ZRGlobalSmtp& smtp = Smtp();
  TP3_LOG("TP3: Pop3 Retriever Thread Waiting...");
  // What the pass asks the tables (and the data server, where they live
  // there) is asked before the mutex: no pass waits behind it.
  ZRGlobalSmtp::ReLoadIfEvent();
  std::vector<ZRThreadRetr::WorkOrder> orders = ZRThreadRetr::WorkOrders(ZRThreadRetr::Accounts());
  zrsmtp::SerializedStep step(kWhere, __LINE__);
  TP3_LOG("TP3: Pop3 Retriever Thread Starting...");
  if (!step.Held()) {
    TP3_LOG("TP3: Pop3 Retriever Thread Locking Problems...");
    // Only failures in a row add up, since a completed pass resets the count. The loop goes on to
    // the next scheduled run.
    m_Failures.Failed();
    return true;
  }
  // The sessions touch nothing the other passes use: the mover may take
  // what a quick account collected while a slow provider still holds its
  // worker. An RTC line stays up for the whole pass (RtcUse), not through
  // the mutex.
  step.Release();
  zrsmtp::RtcUse line;
  zrsmtp::ConnectRtc();
  ZRScheduler& scheduler = ZRTableRegistry::Get<ZRScheduler>();
  for (ZRThreadRetr::WorkOrder& order : orders) {
    // A closed window only stops the handing out; orders already given are still waited for below.
    if (!scheduler.CheckTreatment("RETRIEVER", m_iPassStart)) {
      TP3_LOG("TP3: Time is Over for RETRIEVER");
      break;
    }
    if (!AddEntry(std::move(order))) break;
  }
  WaitEntries();
  smtp.m_EventMover.Set(kWhere, __LINE__);
  smtp.m_EventMailer.Set(kWhere, __LINE__);
  TP3_LOG("TP3: Pop3 Retriever Thread Ending...");
  m_Failures.Reset();
  return true;
}

bool ZRThreadPop3Retr::AddEntry(ZRThreadRetr::WorkOrder order) {
  ZRGlobalSmtp& smtp = Smtp();
  for (int pass = 0;; ++pass) {
    if (zrsmtp::Stopping(*this)) return false;
    std::string busy;
    for (auto& worker : m_Workers) {
      if (!worker->GetActive()) {
        // Marked here and not by the worker, which may wake only after the next order has begun
        // looking for an idle one.
        worker->SetActive(true);
        // The order is moved only on the way out, so it stays whole through the rounds of waiting.
        worker->SetWorkOrder(std::move(order));
        smtp.m_EventRetrieverMail[size_t(worker->GetNumber())]->Set(kWhere, __LINE__);
        return true;
      }
      if (!busy.empty()) busy += ",";
      busy += std::to_string(worker->GetNumber());
    }
    // Without workers none could ever become idle, and the loop would wait until the program
    // stops.
    if (m_Workers.empty()) return false;
    // First logged in the twelfth round, after about 55 s if no event cuts the waits short.
    if (pass % kLogEvery == kLogEvery - 1) TP3_LOG("TP3: No Entry Available - Active (%s) - Waiting", busy.c_str());
    // The event does not say which worker is free, so each wake-up looks through all of them
    // again.
    smtp.m_EventRetrieverMaster.Lock(kWhere, __LINE__, kMasterWaitMs);
  }
}

void ZRThreadPop3Retr::WaitEntries() {
  ZRGlobalSmtp& smtp = Smtp();
  for (int pass = 0;; ++pass) {
    std::string busy;
    int active = 0;
    for (auto& worker : m_Workers) {
      if (!worker->GetActive()) continue;
      ++active;
      if (!busy.empty()) busy += ",";
      busy += std::to_string(worker->GetNumber());
    }
    if (active == 0) return;
    if (pass % kLogEvery == kLogEvery - 1) TP3_LOG("TP3: %d Threads (%s) are already Active", active, busy.c_str());
    smtp.m_EventRetrieverMaster.Lock(kWhere, __LINE__, kMasterWaitMs);
    // Workers may still be busy here; OverridableExecution ends them once the routine returns.
    if (zrsmtp::Stopping(*this)) return;
  }
}
