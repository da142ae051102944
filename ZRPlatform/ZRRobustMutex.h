// The lock calls of the kernel objects' robust, process-shared mutexes, and
// what ThreadSanitizer is told of them. Internal to the platform layer.
//
// ThreadSanitizer follows pthread mutexes by address through its
// interceptors, which cannot follow these ones: every handle maps its object
// at an address of its own, so a thread may lock through one mapping and
// unlock through another; the owner may be another process; and a timed lock
// that finds its owner dead (EOWNERDEAD) is not recorded as taken. In
// ThreadSanitizer builds the calls therefore go straight to the C library,
// and the sanitizer is told of one mutex per object in this process (a
// MutexIdentity shared by every handle of the object), replaced when the
// mutex is abandoned, since its dead owner never unlocks it. Other builds
// make the plain pthread calls and have no identity (null).
//
// Thread-safe. Results are pthread's: 0, EOWNERDEAD (taken, and already made
// consistent), EBUSY (a try found it held), ETIMEDOUT, or an error number.
#pragma once

#include <ctime>
#include <memory>
#include <pthread.h>

namespace zr::sys::kobj {

class MutexIdentity;

// This process's identity of the mutex object whose file is open on fd (-1
// for an anonymous object). fresh: this process has just initialised the
// object, so whatever was known of an earlier object in its place is gone.
std::shared_ptr<MutexIdentity> IdentifyMutex(int fd, bool fresh);

// Takes the mutex: tryOnly never waits; otherwise a null deadline waits
// without end and a deadline (CLOCK_MONOTONIC) bounds the wait.
int LockRobustMutex(pthread_mutex_t* m, MutexIdentity* id, const timespec* deadline, bool tryOnly);

// Gives back one hold of the calling thread.
int UnlockRobustMutex(pthread_mutex_t* m, MutexIdentity* id);

}  // namespace zr::sys::kobj
