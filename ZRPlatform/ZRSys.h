// zr::sys: the seams between the suite and Linux that every later layer needs.
//
// - Places: where the installation lives (ProgramFolder, from $ZR_HOME) and
//   where the machine-wide things live (SysRoot and its run/etc/log folders,
//   from $ZR_SYSROOT, default "/"). Paths are returned without a trailing '/'.
// - Clock: Now() is the one "now" of the suite. Tests may pin it with SetNow
//   and move it with AdvanceNow; ClearNow returns to the real clock. A test
//   that runs a program moves that program's clock from outside: with
//   $ZR_CLOCK_FILE set, the first 8 bytes of that file (a native int64) are
//   the milliseconds the program's clock runs ahead of the real one, read
//   afresh at every call (the file is mapped: write it in place, never
//   shorten it).
// - Last error: a thread-local system error and a thread-local socket error,
//   the counterparts of GetLastError and WSAGetLastError.
// - Random bytes from getrandom(2), for tokens, nonces and session ids.
//
// Everything here is thread-safe. Nothing here logs: failures are results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

// The installation folder: $ZR_HOME when set and not empty; otherwise the
// default home compiled into the package's copy of this library; otherwise
// the folder of the running executable, or its parent when that folder is
// named "bin".
ZR_EXPORT std::string ProgramFolder();
// The compiled-in default home ("" in a developer build).
ZR_EXPORT const char* DefaultHome();

// The absolute path of the running executable ("" when unknown). A program
// file replaced while it runs (an upgrade) keeps its path: the kernel's
// " (deleted)" mark is not part of it.
ZR_EXPORT std::string ExecutablePath();
// The same for the executable link of any process, "/proc/<pid>/exe".
ZR_EXPORT std::string ExecutableLinkTarget(const std::string& link);

// The executable's file name without folder ("" when unknown).
ZR_EXPORT std::string ProgramName();

// $ZR_SYSROOT when set and not empty, otherwise "/"; returned without a
// trailing '/' except for the root itself.
ZR_EXPORT std::string SysRoot();

// <sysroot>/run/quillmere: kernel objects, shared section, service status.
ZR_EXPORT std::string RunDir();
// <sysroot>/etc/quillmere: registry.ini, the Windows-directory INI files.
ZR_EXPORT std::string EtcDir();
// <sysroot>/var/log/quillmere: fallback log folder, event-log file.
ZR_EXPORT std::string LogDir();

// Joins two path pieces with exactly one '/' between them.
ZR_EXPORT std::string JoinPath(const std::string& a, const std::string& b);

// Creates a folder and its missing parents with the given mode (umask
// applies as usual). True when the folder exists afterwards. Folders the
// suite's programs share are made with MakeSharedFolder (ZRFileSys.h).
ZR_EXPORT bool MakeDirs(const std::string& path, mode_t mode = 0770);

// --- clock ---------------------------------------------------------------
// Seconds since 1970-01-01 UTC.
ZR_EXPORT int64_t Now();
// Milliseconds since 1970-01-01 UTC (follows a pinned clock too).
ZR_EXPORT int64_t NowMs();
// Pins the clock to t seconds (tests).
ZR_EXPORT void SetNow(int64_t t);
// Moves a pinned clock by the given seconds; pins it at the real time
// first when it was not pinned.
ZR_EXPORT void AdvanceNow(int64_t seconds);
// Returns to the real clock.
ZR_EXPORT void ClearNow();
// True when the clock is moved from outside ($ZR_CLOCK_FILE): a wait for a
// time on this clock must then look at Now() again while it waits.
ZR_EXPORT bool ClockMoved();
// Milliseconds of a monotonic clock (for time-outs; never pinned).
ZR_EXPORT int64_t MonotonicMs();

// --- memory -----------------------------------------------------------------
// The allocator keeps at most n arenas, shared by all threads (call before
// threads start): memory one session thread freed serves the next rather
// than staying with an arena of its own.
ZR_EXPORT void LimitAllocatorArenas(int n);
// Blocks of at least bytes are mapped apart and given back the moment they
// are freed, whatever was freed before (the allocator otherwise raises
// that bound after freeing a large block, and the next large buffers stay
// in its heap once freed). Call before threads start.
ZR_EXPORT void MapLargeBlocksApart(size_t bytes);
// Gives the memory the allocator holds free back to the system.
ZR_EXPORT void ReleaseFreeMemory();

// --- last error -------------------------------------------------------------
ZR_EXPORT uint32_t LastError();
ZR_EXPORT void SetLastError(uint32_t code);
ZR_EXPORT int LastSocketError();
ZR_EXPORT void SetLastSocketError(int code);

// --- randomness -------------------------------------------------------------
// Fills the buffer from getrandom(2); false only when the kernel fails.
ZR_EXPORT bool Random(void* buffer, size_t size);
// One random 64-bit value (0 on failure of the kernel, which is not expected).
ZR_EXPORT uint64_t Random64();

}  // namespace zr::sys
