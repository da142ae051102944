// ZRLoginDelay: slows password guessing, whatever the ban settings. Every
// check of a password that fails (IMAP LOGIN and AUTHENTICATE, POP3
// USER/PASS, APOP and AUTH, NNTP AUTHINFO, SMTP AUTH, both web sign-ins,
// both web password-change pages, the tunnel's CRAM-MD5 and SOCKS 5
// logins) waits before its answer: 1 s after the first failure in a row of
// the client's address, twice as long after each further one, at most
// 15 s. A run of failures is forgotten after kForgetAfterMs without a new
// one. The first wait is the setting "Sleep On Failed Login" (milliseconds,
// 1000; the longest is 15 times it; 0: no wait): the services' settings
// object holds it; a library with settings of its own (the web front end's)
// passes it in.
//
// A run belongs to the address; each name tried from it owns its part of
// the run (the failures made with that name). A login that passes ends only
// its own name's part: the run goes on with the failures of every other
// name, so one account's correct logins between another name's guesses
// lift nothing, and a user who mistyped her own password starts again at
// nothing. Names are compared without blanks around them and without case.
//
// One count per address for the whole installation: the runs live in a
// shared section (zr::sys::AttachSharedSection, "ZRLoginDelay.<size>" in
// the run folder), so a guesser who turns from IMAP to SMTP AUTH to the web
// host's change page meets the run his earlier failures made in the other
// programs. The section is a table of kSlots runs and name parts, each
// found by a 64-bit hash among the kWindow slots after its place; a new one
// takes the first free slot there, else the one whose last failure is
// oldest (or whose run ended), so the table never grows. Every change of a
// slot is one atomic operation on shared memory, never a lock a dying
// process could keep.
//
// Every member of the suite's group can write that section: this process
// keeps the same table of its own beside it, and a wait is never shorter
// than its own table says, so zeros or low counts written there by another
// account lower no run this process saw. A section file cut short or
// replaced is dropped for a private copy (ZRSharedMapGuard.h: no fault
// ends the process, the event log names the section). Where the section
// cannot be attached at all (no rights on the run folder) the own table
// alone counts.
//
//   Failed(address, name)     records a failure; the time (the suite's
//                             clock in milliseconds, zr::sys::NowMs) before
//                             which its answer must not go; logs the
//                             failure and the wait ("LGD: ");
//   Succeeded(address, name)  ends the name's part of the address's run;
//   WaitUntil(deadline)       waits on the calling thread until the suite's
//                             clock passes the deadline, looking at it every
//                             kLookEveryMs, so a clock moved from outside
//                             (ZR_CLOCK_FILE) releases it at once; a stop
//                             request of the calling thread ends it early;
//   WaitAfterFailure          Failed then, when the failure's answer is
//                             still to go (answered), WaitUntil: the one call
//                             of a session that has a thread of its own
//                             (each connection of the POP3, IMAP, NNTP,
//                             SMTP, tunnel and mail-access HTTP servers
//                             has); a client that left hears nothing and is
//                             not waited for; a server that shares a pool
//                             of threads holds its answer until the
//                             deadline instead (the web host).
//
// Thread-safety: any thread of any process of the installation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ZRLoginDelay {
 public:
  static constexpr int64_t kFirstWaitMs = 1000;
  static constexpr int64_t kLongestWaitMs = 15000;
  static constexpr int64_t kForgetAfterMs = 3600 * 1000;
  static constexpr size_t kSlots = 65536;
  static constexpr size_t kWindow = 16;
  static constexpr int32_t kLookEveryMs = 50;

  // The program's rule. Another object attaches the same table (what
  // another process of the installation sees); its mapping stays until the
  // process ends.
  static ZRLoginDelay& Instance();
  ZRLoginDelay();
  // Frees the own table; the shared mapping stays.
  ~ZRLoginDelay();
  ZRLoginDelay(const ZRLoginDelay&) = delete;
  ZRLoginDelay& operator=(const ZRLoginDelay&) = delete;

  // The wait after the given number of failures in a row (1: the first),
  // with a first wait of firstMs.
  static int64_t WaitAfter(int failures, int64_t firstMs = kFirstWaitMs);

  int64_t Failed(const std::string& address, const std::string& name);
  int64_t Failed(const std::string& address, const std::string& name, int64_t firstWaitMs);
  void Succeeded(const std::string& address, const std::string& name);
  // The failures in a row the address has now.
  int Failures(const std::string& address);
  // False when a stop request of the calling thread ended the wait.
  static bool WaitUntil(int64_t deadlineMs);
  bool WaitAfterFailure(const std::string& address, const std::string& name, bool answered = true) {
    int64_t until = Failed(address, name);
    return !answered || WaitUntil(until);
  }
  // Forgets every address, in every process and in this one's own table
  // (tests).
  void Clear();

  // One run or one name's part of it: its hash (0: a slot never taken) and
  // its state, the time of the last failure in milliseconds shifted left by
  // 16 bits above the failures in a row.
  struct Slot {
    uint64_t key;
    uint64_t state;
  };

 private:
  // Failed without its log line; failures: the address's run now.
  int64_t Count(const std::string& address, const std::string& name, int64_t firstWaitMs, int* failures);
  // One failure more in the slot of key in table (none when it cannot be
  // had); the failures in a row there afterwards.
  static int Bump(Slot* table, uint64_t key, int64_t nowMs);
  // The slot of a run or name part in table; with take, a slot taken for
  // it when it has none (null only when others keep taking the slots
  // meanwhile).
  static Slot* Find(Slot* table, uint64_t key, int64_t nowMs, bool take);
  // The shared table while it is still shared, looked at for damage.
  Slot* Shared();

  Slot* m_Slots;  // the installation's (or a private copy)
  Slot* m_Own;    // this process's
  bool m_bShared;
};
