// No suite lock across a wait on the outside: a thread that holds one of
// the suite's shared locks (a named mutex or semaphore between processes,
// the in-process lock of a configuration table, the order lock of the
// Mails folders, the news store's lock, a folder's state lock that every
// look at the folder waits on, the file locks of the recent claims, of a
// folder's listing and facts files and of the unique-number counter) must
// not wait on a socket, a TLS handshake, a DNS answer, the data server or
// a child process, or one slow peer or command stalls every thread that
// wants the lock.
//
// Lock owners note each hold and release (NoteSuiteLock, or the scope
// SuiteLockScope); the wait points say what they are about to wait for
// (NetworkWait: the socket receive and send wrappers, the connect, the
// poll waits with a time-out, the resolvers' calls, the TLS handshakes and
// record reads and writes, every call and connection of the data server,
// a wait for a child process to end). Each point names itself once, so a
// fault says which one it was.
//
// The check is built into the sanitizer builds only (ZR_LOCK_WAIT_CHECK,
// set by the build when ZR_SANITIZE is): there a wait under a held lock is
// a fault that names the wait and the locks on stderr and in the event log
// and then aborts the process, so the test that drove it fails with the
// crash report's stack. In other builds every function here is an empty
// inline: nothing is counted and nothing is looked at.
//
// Counts belong to the calling thread. Thread-safe.
#pragma once

#include <string>

#include "ZRExport.h"

namespace zr::sys {

#if defined(ZR_LOCK_WAIT_CHECK)

// One more (delta 1) or one fewer (delta -1) suite lock held by the calling
// thread; name (the same text for the hold and its release; may be null)
// names it in a fault. Never below zero.
ZR_EXPORT void NoteSuiteLock(int delta, const char* name);
// The suite locks the calling thread holds.
ZR_EXPORT int SuiteLocksHeld();
// The calling thread is about to wait on the network (what: "socket
// receive", "DNS query <name>", "data server call", ...): a fault when it
// holds a suite lock.
ZR_EXPORT void NetworkWait(const char* what);
// The calling thread is about to wait for a child process to end. Under a
// suite lock this is reported as NetworkWait reports (stderr, the event
// log, the test record) but does not end the process: a semaphore that
// bounds how many commands run at once (the anti-virus scanners') is held
// across its command's run by design, and the dispatcher still runs its
// extra command under the serialize mutex.
ZR_EXPORT void ChildProcessWait(const char* what);
// Tests: a fault is counted (FaultsSeen) instead of aborting the process.
ZR_EXPORT void SetNetworkWaitFaultsAbort(bool abort);
ZR_EXPORT int NetworkWaitFaultsSeen();
// Tests: the names of the wait points that faulted since the last call,
// one a line, in order.
ZR_EXPORT std::string TakeNetworkWaitFaults();
// Tests: while on, every hold noted by any thread is kept by name; the
// names kept since the last call, one a line, in order (off by default, so
// that a long run keeps nothing).
ZR_EXPORT void SetSuiteLocksKept(bool on);
ZR_EXPORT std::string TakeSuiteLocksKept();
inline constexpr bool kLockWaitCheck = true;

#else

inline void NoteSuiteLock(int, const char*) {}
inline int SuiteLocksHeld() { return 0; }
inline void NetworkWait(const char*) {}
inline void ChildProcessWait(const char*) {}
inline void SetNetworkWaitFaultsAbort(bool) {}
inline int NetworkWaitFaultsSeen() { return 0; }
inline std::string TakeNetworkWaitFaults() { return ""; }
inline void SetSuiteLocksKept(bool) {}
inline std::string TakeSuiteLocksKept() { return ""; }
inline constexpr bool kLockWaitCheck = false;

#endif

// A process-wide lock held for the scope's life (taken before it begins).
class SuiteLockScope {
 public:
  explicit SuiteLockScope(const char* name) : m_Name(name) { NoteSuiteLock(1, m_Name); }
  ~SuiteLockScope() { NoteSuiteLock(-1, m_Name); }
  SuiteLockScope(const SuiteLockScope&) = delete;
  SuiteLockScope& operator=(const SuiteLockScope&) = delete;

 private:
  [[maybe_unused]] const char* m_Name;
};

}  // namespace zr::sys
