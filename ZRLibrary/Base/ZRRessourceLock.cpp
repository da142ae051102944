// Reader/writer lock over two named mutexes (see ZRRessourceLock.h).
#include "ZRRessourceLock.h"

#include <string>

// Builds a reader/writer lock from two named mutexes. A writer takes the write mutex and then the
// read mutex and keeps both, while a reader only passes through the read mutex, which makes it
// wait for a writer at work. Plain Lock and UnLock act as the write side.
ZRRessourceLock::ZRRessourceLock(const char* name, int32_t unused) : m_iUnused(unused) {
  // Without a name neither mutex has a handle, so lock attempts pause and return false.
  if (!name) return;
  m_ReadMutex.OpenCreate((std::string(name) + " - Read Mutex").c_str());
  m_WriteMutex.OpenCreate((std::string(name) + " - Write Mutex").c_str());
}

bool ZRRessourceLock::Lock4Read(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  if (!doLock) return true;
  if (!m_ReadMutex.LockOrReturn(owner, line, timeoutMs, true)) return false;
  m_ReadMutex.UnLock(1, true);
  return true;
}

bool ZRRessourceLock::UnLock4Read(int32_t /*count*/, bool /*doUnlock*/) {
  // A reader holds nothing once Lock4Read returned.
  return true;
}

bool ZRRessourceLock::Lock4Write(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  if (!doLock) return true;
  if (!m_WriteMutex.LockOrReturn(owner, line, timeoutMs, true)) return false;
  // Each wait gets the full time-out, so 500 ms can become about 1000. If this one fails, the
  // write mutex is given back and nothing stays held.
  if (m_ReadMutex.LockOrReturn(owner, line, timeoutMs, true)) return true;
  m_WriteMutex.UnLock(1, true);
  return false;
}

bool ZRRessourceLock::UnLock4Write(int32_t count, bool doUnlock) {
  if (!doUnlock) return true;
  // Kept in separate variables so that the write mutex is released even when the read mutex
  // reports a failure.
  bool read = m_ReadMutex.UnLock(count, true);
  bool write = m_WriteMutex.UnLock(count, true);
  return read && write;
}

bool ZRRessourceLock::Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return Lock4Write(owner, line, timeoutMs, doLock);
}
bool ZRRessourceLock::LockOrReturn(const char* owner, int line, int32_t timeoutMs, bool doLock) {
  return Lock4Write(owner, line, timeoutMs, doLock);
}
bool ZRRessourceLock::UnLock(int32_t count, bool doUnlock) { return UnLock4Write(count, doUnlock); }
