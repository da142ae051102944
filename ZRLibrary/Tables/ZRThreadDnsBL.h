// ZRThreadDnsBL: one lookup thread of the DNS block-list pool, owned by the
// process's handling thread (ZRThreadDnsBLHandling), which hands it one DNS
// name at a time and waits for the answer.
//
// States: free; busy (a request assigned, its lookup pending); busy and
// finished (the answer waits for its submitter); timed out (the submitter
// stopped waiting). A timed-out thread that has finished is free at once;
// one still resolving becomes free when its lookup ends, and its late
// answer is dropped. A thread is never killed: a hanging lookup only ties
// up this one thread.
//
// The hand-over stays inside the process: two signals per thread
// (ZRDnsBLSignal, auto-reset), borrowed from the handling thread: the
// action signal starts a lookup, the result signal tells its submitter it
// ended. The flags and buffers change only under the thread's lock, and the
// result is signalled under it, so a late lookup can never wake the next
// request's submitter.
//
// The thread ends within a tenth of a second of a stop (Terminate, or the
// program's stop-threads event, ZRLibrarySettings::StopThreadsSet), unless
// a lookup is under way: that one is finished first.
//
// Thread-safety: SetInput, GetOutput, SetTimeOut, GetBuzy and GetFinished
// are called by any session thread; the rest by the owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZRThread.h"

// An auto-reset signal between threads of this process.
class ZRDnsBLSignal {
 public:
  void Set();
  void Reset();
  // Waits up to milliseconds for the signal and consumes it; true when it
  // came. stopWanted (when given) is asked every 100 ms: a stop ends the
  // wait with false.
  bool Wait(int32_t milliseconds, bool (*stopWanted)(const void*) = nullptr, const void* arg = nullptr);

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_bSet = false;
};

// Tells every waiter that a lookup thread may have become free (or that
// the pool changed): sessions waiting for a thread look again.
class ZRDnsBLFreed {
 public:
  void Notify();
  // Waits until Notify or the deadline (monotonic milliseconds); false at
  // the deadline.
  bool WaitUntil(int64_t deadlineMs);

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  uint64_t m_iGeneration = 0;
};

class ZRThreadDnsBL : public ZRThread {
 public:
  static constexpr size_t kQuerySize = 256;
  static constexpr size_t kAnswerSize = 256;
  static constexpr size_t kServerSize = 64;

  ZRThreadDnsBL(int32_t number, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadDnsBL() override;

  // Shared with the handling thread: a thread left inside a DNS query
  // keeps its signals alive after the handling thread is gone.
  void SetActionEvent(std::shared_ptr<ZRDnsBLSignal> signal) { m_pAction = std::move(signal); }
  void SetResultEvent(std::shared_ptr<ZRDnsBLSignal> signal) { m_pResult = std::move(signal); }
  // Told each time the thread becomes free.
  void SetFreedEvent(std::shared_ptr<ZRDnsBLFreed> freed) { m_pFreed = std::move(freed); }

  // 0 accepted (the lookup starts), 1 busy with another server, 2 busy
  // with this server.
  int32_t SetInput(const char* query, const char* server);
  // A finished answer into answer (at most capacity-1 characters); the
  // thread is free again. False when none is waiting.
  bool GetOutput(char* answer, size_t capacity);
  void SetTimeOut(bool timedOut);
  bool GetBuzy();
  bool GetFinished();
  int32_t GetNumber() const { return m_iNumber; }

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // One lookup, when a query is waiting; true (the thread goes on).
  virtual bool ExecutionLoop();

  // True once this thread should end.
  bool StopWanted() const;

 private:
  const int32_t m_iNumber;
  std::mutex m_Lock;
  bool m_bBusy = false;
  bool m_bFinished = false;
  bool m_bTimedOut = false;
  std::string m_Query;
  std::string m_Answer;
  std::string m_Server;
  std::shared_ptr<ZRDnsBLSignal> m_pAction;
  std::shared_ptr<ZRDnsBLSignal> m_pResult;
  std::shared_ptr<ZRDnsBLFreed> m_pFreed;
  std::atomic<bool> m_bStop{false};
};
