// The process-local critical section (see ZRCriticalSection.h).
#include "ZRCriticalSection.h"

#include "ZRShare.h"

namespace {
std::atomic<int32_t> g_family{ZR_SHARE_FAMILY_GUI};
}  // namespace

void ZRCriticalSection::SetCounterFamily(int32_t family) { g_family.store(family); }
int32_t ZRCriticalSection::CounterFamily() { return g_family.load(); }

// The family is read once, here; a later SetCounterFamily does not move sections that already
// exist.
ZRCriticalSection::ZRCriticalSection()
    : ZRCriticalSection(CounterFamily() + ZR_SHARE_KIND_SECTION) {}

ZRCriticalSection::ZRCriticalSection(int32_t counterId) : m_iCounterId(counterId) {
  m_bEnabled.store(true);
  ZRShareIncrement(m_iCounterId);
}

ZRCriticalSection::~ZRCriticalSection() {
  // Uses the id stored at construction, so the decrement always matches the increment.
  ZRShareDecrement(m_iCounterId);
  m_bHeld.store(false);
  m_bEnabled.store(false);
}

bool ZRCriticalSection::Lock(const char*, int, int32_t, bool doLock) {
  if (!doLock || !m_bEnabled.load(std::memory_order_relaxed)) return true;
  m_Section.lock();
  // Owner and flag are written only while the mutex is held.
  m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  m_bHeld.store(true, std::memory_order_relaxed);
  return true;
}

bool ZRCriticalSection::UnLock(int32_t, bool doUnlock) {
  if (!doUnlock || !m_bEnabled.load(std::memory_order_relaxed)) return true;
  // Only the holder may release: an unlock from any other thread would
  // free a section that thread does not own.
  if (!IsHeldByMe()) return true;
  // Cleared before the mutex is released; afterwards the next holder may already have stored its
  // own id, which this would wipe out.
  m_bHeld.store(false, std::memory_order_relaxed);
  m_Owner.store(std::thread::id(), std::memory_order_relaxed);
  m_Section.unlock();
  return true;
}

bool ZRCriticalSection::IsHeldByMe() const {
  // Relaxed loads are enough: only the calling thread ever stores its own id here, and it sees its
  // own writes in order.
  return m_bHeld.load(std::memory_order_relaxed) &&
         m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
