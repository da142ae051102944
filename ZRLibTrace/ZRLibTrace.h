// libZRLibTrace.so: the one writer of the suite's text records. Programs
// and libraries call these flat exports; none of them opens a log itself.
//
// Files (in the log directory, by default <ProgramFolder()>/Log; when that
// cannot be used, in the private fallback folder <sysroot>/var/log/quillmere):
// - the daily log "<program>_YYYYMMDD.log" (local date), always written;
// - the journals "JNL_<program>_[<PREFIX>_]YYYYMMDD.log" (UTC date) in W3C
//   extended form, always written;
// - the process trace "Process_P<pid>.log", written only when its switch is
//   on, which it never is in the programs of the suite.
//
// file is the caller's source path (only its file part is printed), line
// its line, function the caller's "Class::Method". Messages are formatted
// into 512 bytes (cut after 511 characters); a null fmt is an empty message.
// Control characters in messages and record fields are written as '?', so a
// peer's text can never start a line of its own.
//
// Thread- and process-safe: every line goes to its file in one append, so
// lines of several threads and processes never interleave. Nothing reports
// a failure: a line that cannot be written is dropped and the next write
// tries again.
#pragma once

#include <cstddef>

#include "ZRExport.h"
#include "ZRW3CRecord.h"

extern "C" {

// --- daily log -----------------------------------------------------------------
// Leaves errno as it found it.
ZR_EXPORT void WriteLogDll(const char* file, int line, const char* function, const char* fmt, ...)
    ZR_PRINTF(4, 5);
// A hexadecimal dump of count bytes at address.
ZR_EXPORT void WriteLogDumpDll(const char* file, int line, const char* function,
                               const void* address, size_t count);
// One line with the text of the thread's last socket error, after context.
ZR_EXPORT void WriteLogWSAErrorDll(const char* file, int line, const char* function,
                                   const char* context);
// One line with the text of the thread's last system error, after context.
ZR_EXPORT void WriteLogCErrorDll(const char* file, int line, const char* function,
                                 const char* context);

// --- journals ------------------------------------------------------------------
// One W3C line from the record into the journal of prefix; with writeHeader
// the three header lines go first (service start records).
ZR_EXPORT void WriteW3CDll(const char* prefix, const char* file, int line,
                           const ZRW3CRecord* record, bool writeHeader);
// Clears the request part of the record (null is ignored).
ZR_EXPORT void ResetW3CDll(ZRW3CRecord* record);
// One free-text journal line (file, line and function are not used).
ZR_EXPORT void WriteJnlDll(const char* prefix, const char* file, int line, const char* function,
                           const char* fmt, ...) ZR_PRINTF(5, 6);

// --- process trace (written only when the matching switch is on) ---------------
ZR_EXPORT void WriteTraceDll(const char* file, int line, const char* function, const char* fmt, ...)
    ZR_PRINTF(4, 5);
ZR_EXPORT void WriteTraceInfoDll(const char* file, int line, const char* function, const char* fmt,
                                 ...) ZR_PRINTF(4, 5);
ZR_EXPORT void WriteTraceErrorDll(const char* file, int line, const char* function, const char* fmt,
                                  ...) ZR_PRINTF(4, 5);
ZR_EXPORT void WriteWSATraceErrorDll(const char* file, int line, const char* function,
                                     const char* fmt, ...) ZR_PRINTF(4, 5);
ZR_EXPORT void WriteTraceDumpDll(const char* file, int line, const char* function,
                                 const void* address, size_t count);

// --- settings ------------------------------------------------------------------
// Sets the log directory; null or empty leaves it as it was.
ZR_EXPORT void SetLogDirectoryDll(const char* directory);
// Names the files after the module holding this address (a shared library
// passes an address of its own); null names them after the executable.
ZR_EXPORT void SetModuleHandleDll(const void* module);
// Does nothing.
ZR_EXPORT void WriteDebugDll();

}  // extern "C"
