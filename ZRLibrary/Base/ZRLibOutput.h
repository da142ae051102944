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
#include "ZRShare.h"

// One daily-log line; function names the caller ("ZRMutex::Lock").
void ZRLibWriteLog(const char* file, int line, const char* function, const char* format, ...)
    ZR_PRINTF(4, 5);

// Raises or lowers the counter of a kind in the program's counter family.
void ZRLibCountUp(ZRShareKind kind);
void ZRLibCountDown(ZRShareKind kind);

// An error entry in the event log (the process's source, ZREventSource.h),
// with the suite's message id.
void ZRLibReportEvent(uint32_t eventId, const char* text);

// Ends the program at once with the exit code: the logs are flushed, then
// _exit, so worker threads never run into destroyed singletons.
[[noreturn]] void ZRLibFatalExit(int exitCode);
