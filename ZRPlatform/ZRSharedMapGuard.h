// Keeps a process alive when a file it maps MAP_SHARED from the run folder
// is cut short, replaced or turned into something else by another process.
//
// Every member of the suite's group may write the run folder's files (the
// shared sections, the kernel objects, the mail store's change counts), so
// any of them can truncate one: the next read or write of a page past the
// new end raises SIGBUS, which would end the service. A guarded mapping
// instead is dropped for private memory of the same size at the same
// address: the bytes the file still held are copied into it, an optional
// rebuild callback puts the block back in order (a kernel object its
// header), and the faulting instruction is run again on the private copy.
// So no reader ever reads past the file's end; the process goes on alone
// with that block, and says so once in the event log.
//
// Faults are caught by a SIGBUS handler installed with the first guard,
// which hands every fault outside a guarded mapping on to the handler it
// replaced (the crash reporter asks MendSharedFault first as well, so the
// order the two are installed in does not matter). CheckSharedMapping
// looks at the file itself (kind, size, and whether the name still leads
// to the mapped file) and drops the mapping when it changed, since a
// replaced file raises no fault: this process would count alone without
// knowing it.
//
// Thread-safe; the fault path is async-signal-safe (system calls on fixed
// storage only).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

// Called on the private copy right after a drop (possibly inside the
// signal handler: async-signal-safe code only), with the cookie given at
// registration.
using SharedMapRebuild = void (*)(void* block, uintptr_t cookie);

// Guards the mapping block (size bytes) of the file open on fd, named path;
// label names it in the event log. fd stays the caller's and must stay
// open while the guard lives (-1: no copy, a drop gives zeros); the event
// log's line reads "Shared <label> (<path>) ...". False when
// the table of guards is full (the mapping is then unguarded).
ZR_EXPORT bool GuardSharedMapping(void* block, size_t size, int fd, const std::string& path,
                                  const std::string& label, SharedMapRebuild rebuild = nullptr,
                                  uintptr_t cookie = 0);
// Forgets the guard of block (before the caller unmaps it).
ZR_EXPORT void UnguardSharedMapping(const void* block);

// True while block is still the shared file's mapping; false once it was
// dropped. Looks at the file now (not more than once per minIntervalMs for
// a block): a file that is no longer a regular file of the mapped size or
// no longer stands under its name drops the mapping. Writes the event-log
// line of a drop (also one the signal handler made) once.
ZR_EXPORT bool CheckSharedMapping(const void* block, int minIntervalMs = 0);

// The fault path: true when the fault lay in a guarded mapping, which is
// now private memory (the faulting instruction may run again).
ZR_EXPORT bool MendSharedFault(int signo, const siginfo_t* info);

}  // namespace zr::sys
