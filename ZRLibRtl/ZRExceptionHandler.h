// Crash reporter: when a program or library of the suite dies of a fault
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or of an uncaught C++ exception,
// a text report is written before the process dies: the fault and its
// address, the registers, the call stack with symbols and source lines, the
// local variables of every frame (when gdb is installed) and the global
// variables of the faulting module.
//
// One capture core per process lives in libZRLibRtl.so. Every program and
// library of the suite holds one static ZRExceptionHandler; its constructor
// registers the module with the core and its destructor unregisters it. The
// four support libraries (libZRLibRtl.so, libZRLibTrace.so, libZRShare.so,
// libZRLibPrf.so) hold theirs too, so any program that links them is armed
// from the moment it loads, even one that forgot its own instance. Each
// registration installs the signal actions (SA_SIGINFO|SA_ONSTACK) and the
// terminate handler where they are not ours, keeping those it replaces; the
// last unregistration puts them back when they are still ours. A crash
// therefore writes one report, however many modules are loaded.
//
// Under a sanitizer (sanitizer builds, fuzz targets) the sanitizer owns the
// fault signals and the alternate stacks: ZR_CRASH_REPORTER_STANDS_ASIDE is
// then 1 and the libraries hold no instance.
//
// After the report the replaced handler runs, or the signal is re-raised
// with its default action: the process really dies, so core dumps and a
// service manager's restart keep working.
//
// The report file, fixed at the first registration:
//   $TEMP/YYYYMMDD_hhmm_<program>.err when TEMP (or else TMPDIR) is set and
//   not empty, else <program folder>/<program>.err (zr::sys::ProgramFolder());
//   in either case only when that folder is
//   private (a real folder owned by this user, writable by no one else),
//   otherwise <log folder>/YYYYMMDD_hhmm_<program>.err in the private
//   fallback log folder (zr::sys::LogDir(), made 0700). The date is the time
//   of loading, not of the crash. The file is created exclusively, mode 0600,
//   never through a symbolic link: reports hold local variables, which may
//   be secrets.
//
// Alternate signal stacks: a stack overflow can only be reported from a
// stack of its own. ZRExceptionHandlerThreadInit() gives the calling thread
// an alternate signal stack; every thread the suite starts calls it first
// thing, and ZRExceptionHandlerThreadExit() before it ends (the stack is also
// freed at thread exit when ThreadExit was not called). The thread that
// makes the first registration gets one automatically.
//
// Thread-safety: every function here may be called from any thread.
// Failure form: registration never fails the caller; a report that cannot
// be written is skipped and the replaced handler is still called.
#pragma once

#include <cstddef>

#include "ZRExport.h"

#if defined(ZR_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZR_CRASH_REPORTER_STANDS_ASIDE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZR_CRASH_REPORTER_STANDS_ASIDE 1
#endif
#endif
#ifndef ZR_CRASH_REPORTER_STANDS_ASIDE
#define ZR_CRASH_REPORTER_STANDS_ASIDE 0
#endif

extern "C" {

// Registers a module with the process-wide capture core (reference counted).
ZR_EXPORT void ZRExceptionHandlerRegister(void);
// Undoes one registration; the last one restores the replaced handlers.
ZR_EXPORT void ZRExceptionHandlerUnregister(void);

// Gives the calling thread an alternate signal stack, unless it has one
// already. True when the thread has one afterwards.
ZR_EXPORT bool ZRExceptionHandlerThreadInit(void);
// Removes and frees the alternate stack ThreadInit gave the calling thread
// (nothing when it gave none).
ZR_EXPORT void ZRExceptionHandlerThreadExit(void);

// Copies the report path into the buffer (capacity counts the terminator).
// Returns its length, 0 when no module is registered or no private folder
// was found.
ZR_EXPORT size_t ZRExceptionHandlerGetReportPath(char* target, size_t capacity);

// Turns the "Local Variables And Parameters" section (gdb attaching to the
// dying process) on or off; on by default when gdb is installed.
ZR_EXPORT void ZRExceptionHandlerSetLocals(bool enabled);

}  // extern "C"

// The per-module instance: hold one as a static object in every program and
// library of the suite.
class ZRExceptionHandler {
 public:
  ZRExceptionHandler() { ZRExceptionHandlerRegister(); }
  virtual ~ZRExceptionHandler() { ZRExceptionHandlerUnregister(); }
  ZRExceptionHandler(const ZRExceptionHandler&) = delete;
  ZRExceptionHandler& operator=(const ZRExceptionHandler&) = delete;
};
