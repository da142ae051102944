// Scoped locks (see ZRAutomaticLock.h).
#include "ZRAutomaticLock.h"

// Ties a lock to a scope. The four lock methods go through Take, which records the kind taken and
// marks the call context as locked; UnLock, also run by the destructor, uses that record to
// release in the matching way and clears the mark.
ZRAutomaticLock::ZRAutomaticLock(ZRBaseLock* lock) : m_pLock(lock) {}

ZRAutomaticLock::~ZRAutomaticLock() { UnLock(1, true); }

bool ZRAutomaticLock::Take(Kind kind, ZRGenericHandlerContext* context, const char* owner, int line,
                           int32_t timeoutMs, bool doLock, bool orReturn) {
  if (!m_pLock) return false;
  // With doLock false the call reports success though nothing is held, and the later release finds
  // nothing to do.
  if (!doLock) return true;
  m_pContext = context;
  // An outer holder in the same call chain has the lock. Returning before m_bTaken is set keeps
  // UnLock from releasing it or clearing the context's mark.
  if (context && context->IsLocked()) return true;
  m_Kind = kind;
  switch (kind) {
    case Kind::Read:
      m_bTaken = m_pLock->Lock4Read(owner, line, timeoutMs, doLock);
      break;
    case Kind::Write:
      m_bTaken = m_pLock->Lock4Write(owner, line, timeoutMs, doLock);
      break;
    default:
      // orReturn matters only for the plain kind.
      m_bTaken = orReturn ? m_pLock->LockOrReturn(owner, line, timeoutMs, doLock)
                          : m_pLock->Lock(owner, line, timeoutMs, doLock);
      break;
  }
  if (context) context->SetLocked(m_bTaken);
  return m_bTaken;
}

bool ZRAutomaticLock::Lock(ZRGenericHandlerContext* context, const char* owner, int line,
                           int32_t timeoutMs, bool doLock) {
  return Take(Kind::Plain, context, owner, line, timeoutMs, doLock, false);
}

bool ZRAutomaticLock::LockOrReturn(ZRGenericHandlerContext* context, const char* owner, int line,
                                   int32_t timeoutMs, bool doLock) {
  return Take(Kind::Plain, context, owner, line, timeoutMs, doLock, true);
}

bool ZRAutomaticLock::Lock4Read(ZRGenericHandlerContext* context, const char* owner, int line,
                                int32_t timeoutMs, bool doLock) {
  return Take(Kind::Read, context, owner, line, timeoutMs, doLock, true);
}

bool ZRAutomaticLock::Lock4Write(ZRGenericHandlerContext* context, const char* owner, int line,
                                 int32_t timeoutMs, bool doLock) {
  return Take(Kind::Write, context, owner, line, timeoutMs, doLock, true);
}

bool ZRAutomaticLock::UnLock(int32_t count, bool doUnlock) {
  if (!m_pLock) return false;
  if (!doUnlock) return true;
  if (!m_bTaken) return false;
  // Cleared before the release, so the destructor does not release again after an explicit UnLock.
  m_bTaken = false;
  if (m_pContext) m_pContext->SetLocked(false);
  Kind kind = m_Kind;
  m_Kind = Kind::None;
  switch (kind) {
    case Kind::Read:
      return m_pLock->UnLock4Read(count, true);
    case Kind::Write:
      return m_pLock->UnLock4Write(count, true);
    default:
      return m_pLock->UnLock(count, true);
  }
}
