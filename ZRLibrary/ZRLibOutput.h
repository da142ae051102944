// Where the class library's own diagnostics go: the daily log, the shared
// resource counters, the event log and the fatal exit. The classes call
// these few functions only, so that the places behind them can change in
// one file.
//
// Thread-safe. Nothing here fails visibly: a line that cannot be written is
// dropped.
#pragma once

#include <cstdint>

#include "ZRExport.h"

// Kinds of resource counters (added to the program's counter family).
enum ZRCounterKind : int {
  ZR_COUNT_BASTHREAD = 0,
  ZR_COUNT_MUTEX = 1,
  ZR_COUNT_EVENT = 2,
  ZR_COUNT_SEMA = 3,
  ZR_COUNT_FILE = 4,
  ZR_COUNT_THREAD = 5,
  ZR_COUNT_ACCEPT = 6,
  ZR_COUNT_SOCKET = 7,
  ZR_COUNT_MANAGER = 8,
  ZR_COUNT_MANAGED = 9,
  ZR_COUNT_DIRECT = 10,
  ZR_COUNT_SECTION = 11,
  ZR_COUNT_CONNECT = 12,
};

// One daily-log line; function names the caller ("ZRMutex::Lock").
void ZRLibWriteLog(const char* file, int line, const char* function, const char* format, ...)
    ZR_PRINTF(4, 5);

// Raises or lowers the program family's counter of a kind.
void ZRLibCountUp(ZRCounterKind kind);
void ZRLibCountDown(ZRCounterKind kind);

// An error entry in the system's event log (syslog), with the suite's
// message id and a text.
void ZRLibReportEvent(uint32_t eventId, const char* text);

// Ends the program at once with the exit code: the logs are flushed, then
// _exit, so worker threads never run into destroyed singletons.
[[noreturn]] void ZRLibFatalExit(int exitCode);
