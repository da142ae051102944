// ZRWebHeldAnswers: answers the web extension asked to hold until a time
// (a failed sign-in waits before its answer), passed on by one thread of
// their own, so the host's request threads, few and shared by every
// client, never wait for them.
//
// Hold takes a served FastCGI request with its answer's bytes and the
// suite-clock time (ms, zr::sys::NowMs) to send them at; the thread writes
// them then and finishes the request. It looks at the clock at least every
// kLookEveryMs, so a clock moved from outside (ZR_CLOCK_FILE) releases an
// answer at once. At most kMaxHeld answers are held: past that Hold
// refuses and the caller waits on its own thread (SendWhenDue).
//
// HoldForServing keeps a request that is to be served again at a time
// (a sign-in waiting for its turn before its password is looked at): then
// the thread hands it to the given function, which passes it on to a
// request thread. A request whose client left meanwhile (the web server
// closed its connection) is ended unanswered at once.
//
// Stop sends every held answer at once, ends every request held for
// serving unanswered, and ends the thread.
//
// Ownership: a held request is the object's until sent (then finished and
// freed). Thread-safety: Hold from any request thread; Stop from the owner.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

struct FCGX_Request;

class ZRWebHeldAnswers {
 public:
  static constexpr size_t kMaxHeld = 4096;
  static constexpr int64_t kLookEveryMs = 50;

  ZRWebHeldAnswers() = default;
  ~ZRWebHeldAnswers();
  ZRWebHeldAnswers(const ZRWebHeldAnswers&) = delete;
  ZRWebHeldAnswers& operator=(const ZRWebHeldAnswers&) = delete;

  void Start();
  // True when taken (request is then null); false when full or stopped.
  bool Hold(std::unique_ptr<FCGX_Request>& request, std::string answer, int64_t untilMs);
  void Stop();
  size_t HeldCount();

  using Due = std::function<void(std::unique_ptr<FCGX_Request>)>;
  // True when taken (request is then null); false when full or stopped.
  bool HoldForServing(std::unique_ptr<FCGX_Request>& request, int64_t untilMs, Due due);
  // Waits on the calling thread until untilMs, then writes the answer and
  // finishes the request (which stays the caller's to free).
  static void SendWhenDue(FCGX_Request* request, const std::string& answer, int64_t untilMs);
  // Waits on the calling thread until untilMs.
  static void WaitUntil(int64_t untilMs);

 private:
  struct Held {
    std::unique_ptr<FCGX_Request> request;
    std::string answer;
    Due due;  // set: served again, not answered
  };
  static void Send(FCGX_Request* request, const std::string& answer);
  // Ends, unanswered, the requests held for serving whose client left.
  void DropLeft(std::unique_lock<std::mutex>& guard);
  void Run();

  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::multimap<int64_t, Held> m_Held;
  bool m_bStopping = false;
  std::thread m_Thread;
};
