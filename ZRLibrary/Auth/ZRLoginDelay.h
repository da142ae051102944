// ZRLoginDelay: slows password guessing, whatever the ban settings. Every
// login attempt (IMAP LOGIN and AUTHENTICATE, POP3 USER/PASS, APOP and
// AUTH, NNTP AUTHINFO, SMTP AUTH, both web sign-ins, both web
// password-change pages, the tunnel's CRAM-MD5 and SOCKS 5 logins) waits
// for its turn BEFORE its password is looked at: 1 s after the first
// failure in a row of the client's address, twice as long after each
// further one, at most 15 s. The right password waits as a wrong one does,
// so neither an early answer nor a silence tells a guesser anything, and a
// guesser who hangs up gains no speed. A run of failures is forgotten
// after kForgetAfterMs without a new one. The first wait is the setting
// "Sleep On Failed Login" (milliseconds, 1000; the longest is 15 times it;
// 0: no wait): the services' settings object holds it; a library with
// settings of its own (the web front end's) passes it in.
//
// Turns: an attempt reserves its turn at once, counted as a failure until
// its check passes: the turn is the run's latest turn plus the wait the
// run's failures have earned (or now, when that is past). So attempts of
// one address are checked one at a time, each the earned wait after the
// one before, however many connections they come on; a client that hangs
// up before its turn leaves its attempt counted as a failure and its
// password never looked at. A waiter is let go early when a pass of its
// own name ended the run meanwhile (a mail client that opens several
// connections at once with the right password, after one mistyped login).
// The turns of an address reach at most kQueueWaits longest waits ahead:
// an attempt beyond is refused at once, neither checked nor counted, so a
// storm of guesses that hang up queues no turns for hours.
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
//   Reserve(address, name)  reserves an attempt's turn (see above), counts
//                             it and gives the time (the suite's clock in
//                             milliseconds, zr::sys::NowMs) before which
//                             its password must not be looked at; logs a
//                             turn that waits ("LGD: ");
//   WaitForTurn(turn, ...)    waits on the calling thread for it;
//   Failed(address, name)     counts a failure that took no turn;
//   Succeeded(address, name)  ends the name's part of the address's run;
//   WaitUntil(deadline)       waits on the calling thread until the suite's
//                             clock passes the deadline, looking at it every
//                             kLookEveryMs, so a clock moved from outside
//                             (ZR_CLOCK_FILE) releases it at once; a stop
//                             request of the calling thread ends it early.
// ZRLoginAttempt below is how every path asks: one object per attempt.
//
// Thread-safety: any thread of any process of the installation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ZRSaslServer.h"

class ZRLoginDelay {
 public:
  static constexpr int64_t kFirstWaitMs = 1000;
  static constexpr int64_t kLongestWaitMs = 15000;
  static constexpr int64_t kForgetAfterMs = 3600 * 1000;
  static constexpr size_t kSlots = 65536;
  static constexpr size_t kWindow = 16;
  static constexpr int32_t kLookEveryMs = 50;
  static constexpr int64_t kQueueWaits = 4;
  // Reserve's answer for an attempt refused (see above).
  static constexpr int64_t kRefused = -1;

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
  // Takes one failure back from the name's part and the address's run (an
  // attempt whose check could not be made).
  void Withdraw(const std::string& address, const std::string& name);
  // The failures in a row the address has now.
  int Failures(const std::string& address);
  // The turn of an attempt (see above), or kRefused; *failures: the
  // address's failures in a row before it.
  int64_t Reserve(const std::string& address, const std::string& name, int64_t firstWaitMs, int* failures);
  // How a wait for a turn ended: the turn came; the run ended meanwhile
  // (the attempt's count with it); the client left (gone() said so) or the
  // thread was asked to stop.
  enum class Turn { kCame, kReleased, kLeft };
  Turn WaitForTurn(int64_t turnMs, const std::string& address, const std::function<bool()>& gone);
  // False when a stop request of the calling thread ended the wait.
  static bool WaitUntil(int64_t deadlineMs);
  // The log line of a failure, with the address's failures in a row.
  static void LogFailure(const std::string& address, int failures);
  // Forgets every address, in every process and in this one's own table
  // (tests).
  void Clear();

  // One run or one name's part of it: its hash (0: a slot never taken) and
  // its state, the time of the last failure or of the latest turn (which
  // may lie ahead) in milliseconds shifted left by 16 bits above the
  // failures in a row.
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
  // The turn of key's run in table, taken; *failures: the run's before.
  static int64_t Take(Slot* table, uint64_t key, int64_t nowMs, int64_t firstWaitMs, int* failures);
  // The shared table while it is still shared, looked at for damage.
  Slot* Shared();

  Slot* m_Slots;  // the installation's (or a private copy)
  Slot* m_Own;    // this process's
};

// One login attempt of one client: the one way every path asks the rule.
//
//   ZRLoginAttempt attempt(address);           // first wait from settings
//   if (!attempt.Wait(name, gone)) return ...;  // left: no check, a failure
//   if (check password) attempt.Passed(); else attempt.Failed();
//
// Wait takes the attempt's turn and waits for it on the calling thread.
// A host that must not hold a thread (the web host) reserves with Reserve,
// has the request served again at that time and says so with Adopt.
// Failed on an attempt that took no turn yet (a cancelled exchange, a
// switched-off mechanism) takes it first, so every failure waits its turn
// before its answer. An attempt that ends without Passed or Failed (the
// session ended midway) stays a failure. A second Wait of one object (a
// second check of the same exchange) waits nothing more.
//
// One thread.
class ZRLoginAttempt {
 public:
  static constexpr int64_t kFromSettings = -1;
  explicit ZRLoginAttempt(std::string address, int64_t firstWaitMs = kFromSettings,
                          ZRLoginDelay& rule = ZRLoginDelay::Instance());
  ~ZRLoginAttempt();
  ZRLoginAttempt(const ZRLoginAttempt&) = delete;
  ZRLoginAttempt& operator=(const ZRLoginAttempt&) = delete;

  // True when the password may be looked at now; false when the client
  // left while it waited (gone() true; looked at every kLookEveryMs) or the
  // thread was asked to stop (the attempt is a failure), or the address's
  // turns reach too far ahead (refused, not counted): the password must not
  // be looked at, and the answer is a failure's.
  bool Wait(const std::string& name, const std::function<bool()>& gone = {});
  // The turn (or ZRLoginDelay::kRefused), reserved and not waited for;
  // then WaitFor waits for it here,
  // or Defer hands the attempt to a later serving of the same request,
  // which says with Adopt that the turn reserved then has come.
  int64_t Reserve(const std::string& name);
  bool WaitFor(int64_t turnMs, const std::function<bool()>& gone = {});
  void Defer();
  void Adopt(const std::string& name);
  void Passed();
  void Failed(const std::function<bool()>& gone = {});
  // The check could not be made (the data server did not answer): the
  // attempt is held against nobody.
  void Unchecked();
  bool Taken() const { return m_bTaken; }

 private:
  int64_t FirstWait() const;

  std::string m_Address;
  std::string m_Name;
  int64_t m_FirstWaitMs;
  ZRLoginDelay& m_Rule;
  bool m_bTaken = false;    // a turn was reserved
  bool m_bCounted = false;  // the reserved count still stands in the run
  bool m_bOver = false;     // Passed or Failed said
};

// The account checks of a SASL exchange, each taken only when the
// attempt's turn has come (ZRLoginAttempt::Wait): the protocols hand this
// to ZRSaslServer in place of the plain accounts. A check whose wait ended
// because the client left fails without looking at the account.
class ZRWaitingAccounts : public ZRSaslAccounts {
 public:
  ZRWaitingAccounts(ZRSaslAccounts& accounts, ZRLoginAttempt& attempt, std::function<bool()> gone)
      : m_Accounts(accounts), m_Attempt(attempt), m_Gone(std::move(gone)) {}
  bool CheckPassword(const std::string& user, const std::string& password) override;
  bool CheckCramMd5(const std::string& user, const std::string& challenge, const std::string& digest) override;
  bool CheckDigestMd5(const std::string& challenge, const std::string& response, std::string* rspauth,
                      std::string* user) override;
  bool Password(const std::string& user, std::string* password) override;

 private:
  ZRSaslAccounts& m_Accounts;
  ZRLoginAttempt& m_Attempt;
  std::function<bool()> m_Gone;
};
