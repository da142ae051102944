// The class library's diagnostics (see ZRLibOutput.h).
#include "ZRLibOutput.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

void ZRLibWriteLog(const char* file, int line, const char* /*function*/, const char* format,
                   ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format ? format : "", args);
  va_end(args);
  const char* base = file;
  for (const char* p = file; p && *p; ++p)
    if (*p == '/') base = p + 1;
  fprintf(stderr, "%26s(%05d)\t- %s\n", base ? base : "", line, text);
}

void ZRLibCountUp(ZRCounterKind /*kind*/) {}

void ZRLibCountDown(ZRCounterKind /*kind*/) {}

void ZRLibReportEvent(uint32_t eventId, const char* text) {
  syslog(LOG_ERR, "[0x%08X] %s", eventId, text ? text : "");
}

void ZRLibFatalExit(int exitCode) {
  fflush(stdout);
  fflush(stderr);
  _exit(exitCode);
}
