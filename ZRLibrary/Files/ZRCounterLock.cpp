// The counter's named mutex held for a scope (see ZRCounterLock.h).
#include "ZRCounterLock.h"

#include <cstdint>

#include "ZRSimpleSecurityAttributes.h"

namespace {

constexpr const char* kCounterMutex = "Global\\ZROva - Counter Mutex";
constexpr int32_t kCounterWaitMs = 60000;

zr::sys::Handle CounterMutex() {
  static zr::sys::Handle handle = [] {
    zr::sys::Handle h = zr::sys::OpenMutex(kCounterMutex);
    if (!h) {
      const ZRSecurityRecord* security = ZRSimpleSecurityAttributes::GetHandleAttributes();
      h = zr::sys::CreateMutex(security ? &security->attributes : nullptr, false, kCounterMutex);
    }
    return h;
  }();
  return handle;
}

}  // namespace

ZRCounterLock::ZRCounterLock() : m_hMutex(CounterMutex()) {
  if (!m_hMutex) return;
  uint32_t r = zr::sys::WaitForSingleObject(m_hMutex, kCounterWaitMs);
  m_bHeld = r == zr::sys::kWaitObject0 || r == zr::sys::kWaitAbandoned;
}

void ZRCounterLock::Release() {
  if (m_bHeld) zr::sys::ReleaseMutex(m_hMutex);
  m_bHeld = false;
}
