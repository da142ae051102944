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
// Stop sends every held answer at once and ends the thread.
//
// Ownership: a held request is the object's until sent (then finished and
// freed). Thread-safety: Hold from any request thread; Stop from the owner.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // Waits on the calling thread until untilMs, then writes the answer and
  // finishes the request (which stays the caller's to free).
  static void SendWhenDue(FCGX_Request* request, const std::string& answer, int64_t untilMs);

 private:
  struct Held {
    std::unique_ptr<FCGX_Request> request;
    std::string answer;
  };
  static void Send(FCGX_Request* request, const std::string& answer);
  void Run();

  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::multimap<int64_t, Held> m_Held;
  bool m_bStopping = false;
  std::thread m_Thread;
};
