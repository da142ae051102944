// The load and unload lines of libZRWeb.so, and its crash reporter. Only
// in the shared library (never in the static form tests link).
#include "ZRExceptionHandler.h"
#include "ZRLibDyn.h"
#include "ZRLibTrace.h"

namespace {

#if !ZR_CRASH_REPORTER_STANDS_ASIDE
ZRExceptionHandler g_moduleCrashReporter;
#endif

void Line(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRWeb", "%s", text); }

__attribute__((constructor)) void Attach() {
  // One daily log for the web process: the one named after libZRLibDyn.so.
  SetModuleHandleDll(reinterpret_cast<const void*>(&LibDynLoaded));
  Line("Log Module Handle Initialized in ZRWeb");
  Line("DLL: ZRWeb - Process has attached");
}

__attribute__((destructor)) void Detach() {
  Line("Log Module Handle Initialized in ZRWeb");
  Line("DLL: ZRWeb - Process has detached");
}

}  // namespace
