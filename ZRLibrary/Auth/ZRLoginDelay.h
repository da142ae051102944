// ZRLoginDelay: slows password guessing, whatever the ban settings. Every
// failed login (IMAP LOGIN and AUTHENTICATE, POP3 USER/PASS, APOP and AUTH,
// NNTP AUTHINFO, SMTP AUTH, the web sign-ins, the tunnel's CRAM-MD5 and
// SOCKS 5 logins) waits before its answer: 1 s after the first failure in a
// row of the client's address, twice as long after each further one, at
// most 15 s; a success from the address starts it again at 1 s. A run of failures is forgotten after kForgetAfterMs
// without a new one. The first wait is the setting "Sleep On Failed Login"
// (milliseconds, 1000; the longest is 15 times it; 0: no wait): the
// services' settings object holds it; a library with settings of its own
// (the web front end's) passes it in.
//
//   Failed(address)     records a failure; the time (the suite's clock in
//                       milliseconds, zr::sys::NowMs) before which its answer
//                       must not go; logs the failure and the wait ("LGD: ");
//   Succeeded(address)  ends the address's run;
//   WaitUntil(deadline) waits on the calling thread until the suite's clock
//                       passes the deadline, looking at it every
//                       kLookEveryMs, so a clock moved from outside
//                       (ZR_CLOCK_FILE) releases it at once; a stop request
//                       of the calling thread ends it early;
//   WaitAfterFailure    Failed then, when the failure's answer is still
//                       to go (answered), WaitUntil: the one call of a
//                       session that has a thread of its own (each
//                       connection of the POP3, IMAP, NNTP, SMTP, tunnel
//                       and mail-access HTTP servers has); a client that
//                       left hears nothing and is not waited for;
//                       a server that shares a pool of threads holds its
//                       answer until the deadline instead (the web host).
//
// The state is shared by every protocol of the process (Instance) and
// bounded: at most kMaxAddresses addresses, the one whose last failure is
// oldest giving way. Thread-safety: any thread; one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class ZRLoginDelay {
 public:
  static constexpr int64_t kFirstWaitMs = 1000;
  static constexpr int64_t kLongestWaitMs = 15000;
  static constexpr int64_t kForgetAfterMs = 3600 * 1000;
  static constexpr size_t kMaxAddresses = 65536;
  static constexpr int32_t kLookEveryMs = 50;

  static ZRLoginDelay& Instance();

  // The wait after the given number of failures in a row (1: the first),
  // with a first wait of firstMs.
  static int64_t WaitAfter(int failures, int64_t firstMs = kFirstWaitMs);

  int64_t Failed(const std::string& address);
  int64_t Failed(const std::string& address, int64_t firstWaitMs);
  void Succeeded(const std::string& address);
  // The failures in a row the address has now.
  int Failures(const std::string& address);
  // False when a stop request of the calling thread ended the wait.
  static bool WaitUntil(int64_t deadlineMs);
  bool WaitAfterFailure(const std::string& address, bool answered = true) {
    int64_t until = Failed(address);
    return !answered || WaitUntil(until);
  }
  // Forgets every address (tests).
  void Clear();

 private:
  // Failed without its log line; failures: the address's run now.
  int64_t Count(const std::string& address, int64_t firstWaitMs, int* failures);

  struct Run {
    int failures = 0;
    int64_t lastMs = 0;
    std::list<std::string>::iterator age;  // its place, oldest failure first
  };

  std::mutex m_Lock;
  std::unordered_map<std::string, Run> m_Runs;
  std::list<std::string> m_ByAge;
};
