// The fallbacks of the lock interface: an operation a lock class does not
// provide is a programming fault, reported once per call in the daily log.
#include "ZRBaseLock.h"

#include "ZRLibTrace.h"

namespace {
// A null pointer must not reach the %s of the log format, so a missing owner prints as empty text.
const char* Name(const char* owner) { return owner ? owner : ""; }
}  // namespace

ZRBaseLock::~ZRBaseLock() = default;

// The log line itself needs a lock: WriteLogDll ends in ZRTrace::WriteLog, which locks a
// ZRCriticalSection. That class overrides Lock and UnLock, so reporting does not come back here.
bool ZRBaseLock::Lock(const char* owner, int line, int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::Lock",
              "LCK: Error Lock called %s:%d - Not overriden", Name(owner), line);
  return false;
}

// To the caller this false looks like a time-out; only the log line tells them apart.
bool ZRBaseLock::LockOrReturn(const char* owner, int line, int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::LockOrReturn",
              "LCK: Error LockOrReturn called %s:%d - Not overriden", Name(owner), line);
  return false;
}

// No owner or line is passed in, so the message cannot name the caller.
bool ZRBaseLock::UnLock(int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::UnLock", "LCK: Error UnLock called - Not overriden");
  return false;
}

// ZRCriticalSection inherits this version. False means nothing was locked, so the caller must not
// go on as a reader.
bool ZRBaseLock::Lock4Read(const char* owner, int line, int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::Lock4Read",
              "LCK: Error Lock4Read called %s:%d - Not overriden", Name(owner), line);
  return false;
}

bool ZRBaseLock::UnLock4Read(int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::UnLock4Read",
              "LCK: Error UnLock4Read called - Not overriden");
  return false;
}

bool ZRBaseLock::Lock4Write(const char* owner, int line, int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::Lock4Write",
              "LCK: Error Lock4Write called %s:%d - Not overriden", Name(owner), line);
  return false;
}

bool ZRBaseLock::UnLock4Write(int32_t, bool) {
  WriteLogDll(__FILE__, __LINE__, "ZRBaseLock::UnLock4Write",
              "LCK: Error UnLock4Write called - Not overriden");
  return false;
}
