// Platform threads for the suite: a pthread with a bounded stack and a
// control block that stands for the thread's handle.
//
// - StartThread runs a body once on a new thread, optionally held at a start
//   gate until ResumeThread. The thread is detached; whoever needs to know
//   when it ended waits on its control block (WaitThread), never joins, so
//   a handle can be dropped at any time without leaking the thread.
// - Threads are never killed from outside. A thread is asked to stop: its
//   stop flag is set (RequestThreadStop), the body polls the flag at its
//   loop points, and the owner that must block I/O interrupts it itself
//   (for example by shutting a socket down) and then waits a bounded time.
// - A process-wide start hook (SetThreadStartHook) runs first on every
//   thread started here, before the body: the crash reporter installs each
//   thread's alternate signal stack through it.
// - A thread whose body returned waits up to 10 s for the next StartThread
//   with the same stack size and runs that body (at most 256 wait), so a
//   thread per connection costs no thread creation once as many run as at
//   the busiest moment before. A body therefore finds the thread-local
//   values a previous body on the same thread left; the start hook runs
//   again before each body; the thread id is the reused thread's. While it
//   waits, the stack its last body touched goes back to the system.
//
// Ownership: ThreadRef is shared by the creator and the thread itself; the
// body is owned by the control block. Every function is thread-safe. A null
// ThreadRef means "no thread": the functions then return 0, false or
// kWaitObject0 as documented.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

struct ThreadBlock;
using ThreadRef = std::shared_ptr<ThreadBlock>;

inline constexpr size_t kDefaultThreadStack = size_t(1) << 20;
inline constexpr size_t kMinimumThreadStack = size_t(64) << 10;

// Starts body on a new thread with the given stack size (kept between
// kMinimumThreadStack and 64 MiB). suspended: the body waits until
// ResumeThread. Returns null when the thread could not be created (the
// errno is in LastError()). The thread id is known when this returns.
ZR_EXPORT ThreadRef StartThread(std::function<int()> body, bool suspended,
                                size_t stackSize = kDefaultThreadStack);

// Opens the start gate. Returns the previous suspend count: 1 when the
// thread was held, 0 otherwise.
ZR_EXPORT int ResumeThread(const ThreadRef& thread);

// Waits until the body has returned: kWaitObject0 when it has (and at once
// for a null thread), kWaitTimeout when timeoutMs ran out (-1: for ever).
ZR_EXPORT uint32_t WaitThread(const ThreadRef& thread, int32_t timeoutMs);

// True once the body has returned.
ZR_EXPORT bool ThreadEnded(const ThreadRef& thread);
// The body's result (0 until it returned).
ZR_EXPORT int ThreadExitCode(const ThreadRef& thread);
// The kernel thread id (gettid), 0 for a null thread.
ZR_EXPORT pid_t ThreadId(const ThreadRef& thread);
// True when called on the thread itself.
ZR_EXPORT bool IsCurrentThread(const ThreadRef& thread);
// gettid() of the calling thread.
ZR_EXPORT pid_t CurrentThreadId();

// Cooperative stop: sets the thread's stop flag (wakes a StopWait). A
// thread still held at its start gate then ends without running its body
// once it is resumed.
ZR_EXPORT void RequestThreadStop(const ThreadRef& thread);
ZR_EXPORT bool ThreadStopRequested(const ThreadRef& thread);
// The stop flag of the calling thread (false on threads not started here).
ZR_EXPORT bool CurrentThreadStopRequested();
// Sleeps up to timeoutMs on the calling thread; returns early (true) when
// its stop is requested. Threads not started here simply sleep (false).
ZR_EXPORT bool StopWait(int32_t timeoutMs);

// The hook run first on every thread StartThread creates (null: none).
ZR_EXPORT void SetThreadStartHook(void (*hook)());

}  // namespace zr::sys
