// Pieces the named-object locks share: the pause of a wait on an object
// that has no handle, and the per-thread hold counts of mutexes.
//
// Hold counts belong to a (thread, lock) pair: a lock's UnLock in one thread
// can never consume a hold that another thread took. Locks are told apart
// by an id drawn once per object, so an address reused by a later object
// never inherits a count. Thread-safe (the counts are thread-local).
#pragma once

#include <cstdint>

// A wait on an object without a handle pauses for the time-out before it
// fails; a wait without limit pauses one second instead of for ever.
void ZRPauseWithoutHandle(int32_t timeoutMs);

// A fresh id for a lock object.
uint64_t ZRNewLockId();

// The calling thread's hold count of the lock.
int ZRThreadHoldCount(uint64_t lockId);
// Adds delta to the calling thread's count (never below 0).
void ZRThreadHoldAdd(uint64_t lockId, int delta);
// Forgets the calling thread's count of the lock.
void ZRForgetThreadHolds(uint64_t lockId);
