// The class library's diagnostics (see ZRLibOutput.h).
#include "ZRLibOutput.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "ZRLibTrace.h"
#include "ZRProgramIdentity.h"
#include "ZREventSource.h"
#include "ZRSys.h"

void ZRLibWriteLog(const char* file, int line, const char* function, const char* format, ...) {
  char text[512] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  WriteLogDll(file, line, function, "%s", text);
}

void ZRLibCountUp(ZRShareKind kind) {
  ZRShareIncrement(ZRGetProgramIdentity().counterFamily + kind);
}

void ZRLibCountDown(ZRShareKind kind) {
  ZRShareDecrement(ZRGetProgramIdentity().counterFamily + kind);
}

void ZRLibReportEvent(uint32_t eventId, const char* text) {
  constexpr uint16_t kError = 0x0001;  // the event type of an error entry
  ZREventSource::Report(kError, 0, eventId, zr::sys::LastError(), text);
}

void ZRLibFatalExit(int exitCode) {
  // Log lines are written whole as they come; only the standard streams
  // may still hold text.
  fflush(stdout);
  fflush(stderr);
  _exit(exitCode);
}
