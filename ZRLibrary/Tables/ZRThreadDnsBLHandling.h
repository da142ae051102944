// ZRThreadDnsBLHandling: the process's pool of DNS block-list lookups: one
// handling thread that starts 1 to 16 lookup threads (ZRThreadDnsBL) and
// lends each its two signals, and the threaded form of the block-list
// check, which sessions call while it runs.
//
// SubmitRequests checks an address against the rows of the program's
// registered "DNS Black List" table: each query goes to a free lookup
// thread and the session waits for it at most the row's time-out, so a
// hanging list server ties up one lookup thread, never the session. The
// first listing row decides. A check is never skipped, and clients never
// queue behind each other's look-ups: a request that finds every thread of
// the pool busy (or none started yet) is asked on a look-up thread of its
// own, which ends with its query (at most kMaxExtraLookups at once; past
// that the request waits for a free thread within the same time-out). A
// slow list then costs each client its own wait, not the waits of the
// clients before it. A query that got no answer in time counts as the setting
// "DnsBL Unanswered Is Listed" says (0: not listed; 1: listed, the report
// naming the list), and is logged.
//
// The number of lookup threads is the program's setting ("Pop3 DNS BL
// Thread Count" in the mail-access program, "Smtp DNS BL Thread Count"
// elsewhere), held within 1 to 16. The signals are process-local: a second
// program can never wake this one's threads. The names the handling thread
// was given ("<ZRPop3|ZRSmtp> - Dns BL %04d Action Event" ...) are kept
// for its log lines.
//
// The object constructed last is the process's instance (GetInstance) until
// it is destroyed. It ends, with its lookup threads, within a second of a
// stop (Terminate, or the program's stop-threads event); a lookup thread
// still inside a DNS query then is left to finish and its object is kept.
//
// Thread-safety: SubmitRequests and SubmitRequest are called by any number
// of sessions; construction, the thread's body and destruction by the
// owner. Failures: false (no answer).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZRThread.h"
#include "ZRThreadDnsBL.h"

class ZRGenericHandlerContext;

class ZRThreadDnsBLHandling : public ZRThread {
 public:
  static constexpr int32_t kMaxThreads = 16;
  // One-query look-up threads beside the pool, at most this many at once.
  static constexpr int32_t kMaxExtraLookups = 256;

  ZRThreadDnsBLHandling(int32_t number, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadDnsBLHandling() override;

  static ZRThreadDnsBLHandling* GetInstance();
  // SubmitRequests on the instance, held alive for the call; false (and
  // *listed untouched) when there is none.
  static bool SubmitToInstance(ZRGenericHandlerContext* context, uint32_t address, char* report, size_t capacity,
                               bool* listed);

  // The threaded check of a network-order address.
  bool SubmitRequests(ZRGenericHandlerContext* context, uint32_t address, char* report, size_t capacity);
  // One DNS name to a lookup thread (waiting for a free one); its answer
  // into answer within timeoutSeconds. False when none came in time (or
  // the pool is closing).
  bool SubmitRequest(const char* query, const char* server, char* answer, size_t capacity, int32_t timeoutSeconds);

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // Does nothing; true.
  virtual bool ExecutionLoop() { return true; }

  // Lookup threads started so far.
  int32_t GetThreadCount() const { return m_iThreadCount.load(std::memory_order_acquire); }
  // The number the program's setting asks for, within 1 to 16.
  static int32_t WantedThreads();
  const std::string& GetName() const { return m_Name; }
  int32_t GetNumber() const { return m_iNumber; }

 private:
  bool StopWanted() const;
  // Asks every lookup thread to end and waits for them, within a second.
  void StopLookupThreads();
  // Gives the query to a free thread, waiting for one until deadlineMs;
  // its index, or -1.
  int32_t TakeThread(const char* query, const char* server, int64_t deadlineMs);
  // A free thread of the pool for the query now, or -1.
  int32_t TakeFreeThread(const char* query, const char* server);
  // Asks on a look-up thread of its own: true with the answer within the
  // deadline; *started false when no such thread could be had.
  static bool AskOnOwnThread(const char* query, char* answer, size_t capacity, int64_t deadlineMs, bool* started);

  const int32_t m_iNumber;
  const std::string m_Name;
  ZRDnsBLSignal m_Handling;
  std::shared_ptr<ZRDnsBLSignal> m_Action[kMaxThreads];
  std::shared_ptr<ZRDnsBLSignal> m_Result[kMaxThreads];
  std::unique_ptr<ZRThreadDnsBL> m_Threads[kMaxThreads];
  std::shared_ptr<ZRDnsBLFreed> m_pFreed = std::make_shared<ZRDnsBLFreed>();
  std::atomic<int32_t> m_iThreadCount{0};
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bClosing{false};
};
