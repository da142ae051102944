// The load and unload lines of libZRLibDyn.so, and its crash reporter.
// Only in the shared library (never in the static form tests link): its
// daily log is named after this library, whichever of the web libraries
// writes first.
#include "ZRExceptionHandler.h"
#include "ZRLibDyn.h"
#include "ZRLibTrace.h"

namespace {

#if !ZR_CRASH_REPORTER_STANDS_ASIDE
ZRExceptionHandler g_moduleCrashReporter;
#endif

void Line(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRLibDyn", "%s", text); }

__attribute__((constructor)) void Attach() {
  SetModuleHandleDll(reinterpret_cast<const void*>(&LibDynLoaded));
  Line("Log Module Handle Initialized in ZRLibDyn");
}

__attribute__((destructor)) void Detach() {
  Line("Log Module Handle Initialized in ZRLibDyn");
  Line("DLL: ZRLibDyn - Process has detached");
}

}  // namespace
