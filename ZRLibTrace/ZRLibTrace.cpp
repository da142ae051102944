// The flat exports of libZRLibTrace.so (see ZRLibTrace.h): each fetches the
// process-wide writer, formats its message into a 512-byte buffer on the
// caller's stack and hands it over.
#include "ZRLibTrace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZRRtlText.h"
#include "ZRSys.h"
#include "ZRTrace.h"

namespace {

// Formats fmt into a zeroed 512-byte message (cut after 511 characters).
struct Message {
  char text[ZRTrace::kMessageSize] = {};
  void Format(const char* fmt, va_list args) ZR_PRINTF(2, 0) {
    // With a null fmt the zeroed array stays as it is, which is the empty message.
    if (fmt) ZRFmtSafeH(text, sizeof(text), fmt, args);
  }
};

// The last system error: errno as the failing call left it, else the
// error the platform layer recorded.
int LastSystemError(int savedErrno) {
  return savedErrno ? savedErrno : int(zr::sys::LastError());
}

// The last socket error: the one the socket layer recorded, else errno.
int LastSocketError(int savedErrno) {
  int code = zr::sys::LastSocketError();
  return code ? code : savedErrno;
}

void Trace(ZRTrace::TraceKind kind, const char* file, int line, const char* function,
           const char* errorText, const char* fmt, va_list args) ZR_PRINTF(6, 0);

void Trace(ZRTrace::TraceKind kind, const char* file, int line, const char* function,
           const char* errorText, const char* fmt, va_list args) {
  Message message;
  message.Format(fmt, args);
  // Debug and info pass a null errorText and get one line; an error passes a buffer, even an empty
  // one, and gets a second line for it.
  ZRTrace::GetInstance()->WriteTrace(kind, file, line, function, message.text, errorText);
}

// An error trace: the error code's text beside the caller's message.
void TraceError(int code, const char* file, int line, const char* function, const char* fmt,
                va_list args) ZR_PRINTF(5, 0);

void TraceError(int code, const char* file, int line, const char* function, const char* fmt,
                va_list args) {
  // The two error exports leave the switch test to this function, so neither the error text nor
  // the message is formatted while the switch is off.
  if (!ZRTrace::GetInstance()->ErrorOn()) return;
  char text[ZRTrace::kTraceErrorTextSize];
  ZRTrace::FormatErrorText(code, text, sizeof(text));
  Trace(ZRTrace::TraceKind::Error, file, line, function, text, fmt, args);
}

}  // namespace

extern "C" {

void WriteLogDll(const char* file, int line, const char*, const char* fmt, ...) {
  // A caller logs a failure and then reports it by errno: the log's own
  // file work must not change it.
  const int saved = errno;
  // Fetched after errno was saved, because the first call builds the writer and can change errno
  // as well.
  ZRTrace* trace = ZRTrace::GetInstance();
  Message message;
  va_list args;
  va_start(args, fmt);
  message.Format(fmt, args);
  va_end(args);
  trace->WriteLog(file, line, message.text);
  errno = saved;
}

void WriteLogDumpDll(const char* file, int line, const char* function, const void* address,
                     size_t count) {
  ZRTrace::GetInstance()->WriteLogDump(file, line, function, address, count);
}

void WriteLogWSAErrorDll(const char* file, int line, const char*, const char* context) {
  // The code is taken before anything else runs: fetching the writer or looking up the text could
  // overwrite errno.
  int code = LastSocketError(errno);
  ZRTrace* trace = ZRTrace::GetInstance();
  char text[ZRTrace::kErrorTextSize];
  ZRTrace::FormatErrorText(code, text, sizeof(text));
  trace->WriteLogError(file, line, context, text);
}

void WriteLogCErrorDll(const char* file, int line, const char*, const char* context) {
  // As for sockets, errno is read first. The order of preference differs: here a non-zero errno
  // wins over the recorded error, while LastSocketError prefers the recorded one.
  int code = LastSystemError(errno);
  ZRTrace* trace = ZRTrace::GetInstance();
  char text[ZRTrace::kErrorTextSize];
  ZRTrace::FormatErrorText(code, text, sizeof(text));
  trace->WriteLogError(file, line, context, text);
}

void WriteW3CDll(const char* prefix, const char* file, int line, const ZRW3CRecord* record,
                 bool writeHeader) {
  ZRTrace::GetInstance()->WriteW3C(prefix, file, line, record, writeHeader);
}

void ResetW3CDll(ZRW3CRecord* record) {
  // Addresses, ports, the SSL and TLS fields and the status keep their values, so one record can
  // serve several requests of a connection. The text pointers are only set to null; nothing is
  // freed, so that memory stays with whoever set them.
  if (!record) return;
  record->m_pMethod = nullptr;
  record->m_iReserved1 = 0;
  record->m_pUri = nullptr;
  record->m_iReserved2 = 0;
  record->m_iReserved3 = 0;
  record->m_pText1 = nullptr;
  record->m_pText2 = nullptr;
  record->m_pText3 = nullptr;
  record->m_pText4 = nullptr;
  memset(record->m_szUser, 0, sizeof(record->m_szUser));
}

void WriteJnlDll(const char* prefix, const char*, int, const char*, const char* fmt, ...) {
  ZRTrace* trace = ZRTrace::GetInstance();
  Message message;
  va_list args;
  va_start(args, fmt);
  message.Format(fmt, args);
  // The arguments are used up by Format and released before the writer is called, which receives
  // finished text only.
  va_end(args);
  trace->WriteJnl(prefix, message.text);
}

void WriteTraceDll(const char* file, int line, const char* function, const char* fmt, ...) {
  // Tested before the arguments are touched, so a trace that is switched off costs one check and
  // no formatting. GetInstance creates the writer with all four switches off.
  if (!ZRTrace::GetInstance()->DebugOn()) return;
  va_list args;
  va_start(args, fmt);
  Trace(ZRTrace::TraceKind::Debug, file, line, function, nullptr, fmt, args);
  va_end(args);
}

void WriteTraceInfoDll(const char* file, int line, const char* function, const char* fmt, ...) {
  if (!ZRTrace::GetInstance()->InfoOn()) return;
  va_list args;
  va_start(args, fmt);
  Trace(ZRTrace::TraceKind::Info, file, line, function, nullptr, fmt, args);
  va_end(args);
}

void WriteTraceErrorDll(const char* file, int line, const char* function, const char* fmt, ...) {
  // Read before the arguments are started and before the switch is tested in TraceError, so the
  // code still belongs to the caller's failed operation.
  int code = LastSystemError(errno);
  va_list args;
  va_start(args, fmt);
  TraceError(code, file, line, function, fmt, args);
  va_end(args);
}

void WriteWSATraceErrorDll(const char* file, int line, const char* function, const char* fmt,
                           ...) {
  // Same path as WriteTraceErrorDll, but the code recorded by the socket layer comes first and
  // errno serves only when that is zero.
  int code = LastSocketError(errno);
  va_list args;
  va_start(args, fmt);
  TraceError(code, file, line, function, fmt, args);
  va_end(args);
}

void WriteTraceDumpDll(const char* file, int line, const char* function, const void* address,
                       size_t count) {
  ZRTrace* trace = ZRTrace::GetInstance();
  // WriteTraceDump does not look at the switch itself, so this test is what keeps dumps out of the
  // trace file.
  if (!trace->DumpOn()) return;
  trace->WriteTraceDump(file, line, function, address, count);
}

void SetLogDirectoryDll(const char* directory) {
  // Takes effect with the next log or journal write, which builds its path anew and then leaves
  // the old file.
  ZRTrace::GetInstance()->SetLogDirectory(directory);
}

// The address is only used to look up the module that contains it; see ModuleBaseName.
void SetModuleHandleDll(const void* module) { ZRTrace::GetInstance()->SetModule(module); }

void WriteDebugDll() {}

}  // extern "C"
