// No suite lock across a network wait: a thread that holds one of the
// suite's shared locks (a named mutex or semaphore between processes, the
// in-process lock of a configuration table, the order lock of the Mails
// folders) must not wait on a socket, a TLS handshake, a DNS answer or the
// data server, or one slow peer stalls every thread that wants the lock.
//
// Lock owners note each hold and release (NoteSuiteLock, or the scope
// SuiteLockScope); the wait points of the network layers say what they are
// about to wait for (NetworkWait: the socket receive and send wrappers, the
// connect, the poll waits with a time-out, the resolver's calls, the TLS
// handshake and record reads and writes, every call of the data server).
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
// Tests: a fault is counted (FaultsSeen) instead of aborting the process.
ZR_EXPORT void SetNetworkWaitFaultsAbort(bool abort);
ZR_EXPORT int NetworkWaitFaultsSeen();
inline constexpr bool kLockWaitCheck = true;

#else

inline void NoteSuiteLock(int, const char*) {}
inline int SuiteLocksHeld() { return 0; }
inline void NetworkWait(const char*) {}
inline void SetNetworkWaitFaultsAbort(bool) {}
inline int NetworkWaitFaultsSeen() { return 0; }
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
