// Named and anonymous kernel objects shared between processes: events
// (manual and auto reset), mutexes (recursive, owned by a thread, abandonment
// reported) and semaphores (count and maximum), with the semantics the suite
// expects of Windows.
//
// A named object is one small file in RunDir() mapped shared; it lives while
// any handle to it is open in any process. "Global\" and "Local\" prefixes
// are stripped; other '\' and '/' in names are escaped into the file name.
// An unnamed object (null or empty name) lives in private memory. Opening,
// creating and closing a name are serialised by a lock file in RunDir()
// that every user of the suite's group takes for a moment; one who keeps it
// holds nobody long: an open or create fails after 10 s with
// kErrorTimeout, and a line on stderr names the lock file and its holder;
// a close leaves the object's file after 0.1 s to the next opener.
//
// Handles are owned by the caller and released with CloseHandle. Every
// function is thread-safe. Failures return null/false/kWaitFailed and set
// LastError() (kErrorAlreadyExists after a create that opened an existing
// object, as on Windows).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

struct KernelObject;
using Handle = KernelObject*;

// Results of the waits.
inline constexpr uint32_t kWaitObject0 = 0x00000000;
inline constexpr uint32_t kWaitAbandoned = 0x00000080;
inline constexpr uint32_t kWaitTimeout = 0x00000102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr int32_t kInfinite = -1;

// Error values of LastError() used by this layer.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorTooManyPosts = 298;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorInvalidName = 123;
// A lock another process kept past its bound (ERROR_TIMEOUT).
inline constexpr uint32_t kErrorTimeout = 1460;

// Who may open a named object: the file's owner, group and mode. The
// default (mode 0660, the process's own uid and gid) is what an object gets
// with a null attributes pointer.
struct ObjectAttributes {
  mode_t mode = 0660;
  uid_t owner = uid_t(-1);  // -1: the process's own
  gid_t group = gid_t(-1);  // -1: the process's own
};

// --- events -------------------------------------------------------------------
ZR_EXPORT Handle CreateEvent(const ObjectAttributes* attributes, bool manualReset,
                             bool initialState, const char* name);
ZR_EXPORT Handle OpenEvent(const char* name);
ZR_EXPORT bool SetEvent(Handle event);
ZR_EXPORT bool ResetEvent(Handle event);

// --- mutexes -------------------------------------------------------------------
ZR_EXPORT Handle CreateMutex(const ObjectAttributes* attributes, bool initialOwner,
                             const char* name);
ZR_EXPORT Handle OpenMutex(const char* name);
// False with kErrorNotOwner when the calling thread does not hold it.
ZR_EXPORT bool ReleaseMutex(Handle mutex);

// --- semaphores -------------------------------------------------------------------
ZR_EXPORT Handle CreateSemaphore(const ObjectAttributes* attributes, int32_t initialCount,
                                 int32_t maximumCount, const char* name);
ZR_EXPORT Handle OpenSemaphore(const char* name);
// False with kErrorTooManyPosts when the count would pass the maximum.
// Named semaphores serve as locks between processes: each process gives
// back the units it took. A waiter that has waited a second or more returns
// the units of processes that have ended without giving theirs back (a tool
// that crashed holding a table lock must not stop the services).
ZR_EXPORT bool ReleaseSemaphore(Handle semaphore, int32_t count, int32_t* previousCount);

// --- waits and handles ----------------------------------------------------------------
// timeoutMs: 0 tries, kInfinite waits for ever. Returns kWaitObject0,
// kWaitAbandoned (a mutex whose owner died; the caller now owns it),
// kWaitTimeout or kWaitFailed.
ZR_EXPORT uint32_t WaitForSingleObject(Handle object, int32_t timeoutMs);
// Waits until one of the objects is signalled (waitAll false) or all are
// (waitAll true). Returns kWaitObject0 + index, kWaitAbandoned + index,
// kWaitTimeout or kWaitFailed.
ZR_EXPORT uint32_t WaitForMultipleObjects(uint32_t count, const Handle* objects, bool waitAll,
                                          int32_t timeoutMs);
ZR_EXPORT bool CloseHandle(Handle object);

// The file name in RunDir() that a kernel-object name maps to ("" for an
// unnamed object).
ZR_EXPORT std::string KernelObjectPath(const char* name);

}  // namespace zr::sys
