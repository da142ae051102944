// Session threads of one listening endpoint (see ZRThreadManager.h).
#include "ZRThreadManager.h"

#include <chrono>

#include "ZRKernelObjects.h"
#include "ZRLibOutput.h"
#include "ZRLibrarySettings.h"
#include "ZRSys.h"

ZRThreadManager::ZRThreadManager(int32_t id, const char* name, ZRThreadManager* owner, bool autoDelete,
                                 int32_t capacity)
    : ZRThread(owner, autoDelete),
      m_Name(name && *name ? name : "Ova Application"),
      m_Id(id),
      m_Capacity(NormaliseCapacity(capacity)),
      m_Slots(static_cast<size_t>(m_Capacity)) {
  ZRLibCountUp(ZR_SHARE_KIND_MANAGER);
}

int ZRThreadManager::NormaliseCapacity(int32_t requested) {
  return requested >= kMinimumCapacity && requested <= kMaximumCapacity ? requested : kDefaultCapacity;
}

void ZRThreadManager::SetIntervals(int32_t idleMs, int32_t busyMs, int32_t reapWaitMs) {
  m_IdleMs = idleMs;
  m_BusyMs = busyMs;
  m_ReapWaitMs = reapWaitMs;
}

int ZRThreadManager::FindSlot() {
  for (int i = 0; i < m_Used; ++i)
    if (m_Slots[i].state == kSlotFree) return i;
  if (m_Used < m_Capacity) return m_Used++;
  return -1;
}

ZRThreadHandle ZRThreadManager::CreateUsingManager(ZRThread* session) {
  if (!session) return nullptr;
  // Held while the session starts: a session that ends at once reports to
  // SetThreadEnded, which waits for this lock, so its slot is filled first.
  std::lock_guard<std::mutex> guard(m_TableLock);
  session->SetManager(this);
  int index = FindSlot();
  if (index < 0) {
    // The table is full: the session still runs, untracked. Its thread is
    // detached and the manager keeps no handle to it.
    ZRThreadHandle handle = session->CreateRunning();
    if (handle) ++m_Untracked;
    return handle;
  }
  Slot& slot = m_Slots[index];
  slot.state = kSlotRunning;
  slot.session = session;
  zr::sys::ThreadRef thread = session->CreateRunningRef();
  if (!thread) {
    slot = Slot();
    return nullptr;
  }
  slot.handle = thread;
  ZRLibCountUp(ZR_SHARE_KIND_MANAGED);
  return thread.get();
}

void ZRThreadManager::SetThreadEnded(ZRThreadHandle handle) {
  if (!handle) return;
  bool marked = false;
  {
    std::lock_guard<std::mutex> guard(m_TableLock);
    for (int i = 0; i < m_Used; ++i) {
      Slot& slot = m_Slots[i];
      if (slot.handle.get() != handle) continue;
      slot.state = kSlotEnded;
      slot.session = nullptr;
      marked = true;
    }
  }
  if (marked) Wake();
}

void ZRThreadManager::Wake() {
  std::lock_guard<std::mutex> guard(m_WakeLock);
  m_bWake = true;
  m_WakeChanged.notify_all();
}

bool ZRThreadManager::WaitWake(int32_t milliseconds) {
  std::unique_lock<std::mutex> guard(m_WakeLock);
  bool woken = m_WakeChanged.wait_for(guard, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                                      [&] { return m_bWake; });
  m_bWake = false;
  return woken;
}

bool ZRThreadManager::StopWanted() {
  return m_bStop || IsStopRequested() || ZRLibrarySettings::StopThreadsSet();
}

void ZRThreadManager::RequestStop() {
  m_bStop = true;
  Wake();
}

uint32_t ZRThreadManager::OverridableExecution() {
  ManageThreads();
  return 0;
}

void ZRThreadManager::OverridableTimeOut() {}

void ZRThreadManager::ManageThreads() {
  WaitWake(m_IdleMs);
  while (true) {
    WaitWake(0);
    if (StopWanted()) return;

    std::vector<std::pair<int, zr::sys::ThreadRef>> reaping;
    int marked = 0;
    {
      std::lock_guard<std::mutex> guard(m_TableLock);
      for (int i = 0; i < m_Used; ++i) {
        Slot& slot = m_Slots[i];
        if (slot.state == kSlotBeingReaped) reaping.emplace_back(i, slot.handle);
        if (slot.state == kSlotEnded && slot.handle) {
          slot.state = kSlotBeingReaped;
          ++marked;
        }
      }
    }
    // Outside the lock: a thread that takes long to finish holds up no
    // new session.
    for (auto& [index, handle] : reaping) zr::sys::WaitThread(handle, m_ReapWaitMs);
    {
      std::lock_guard<std::mutex> guard(m_TableLock);
      for (auto& [index, handle] : reaping) {
        Slot& slot = m_Slots[index];
        if (slot.state != kSlotBeingReaped || slot.handle != handle) continue;
        slot = Slot();
        ZRLibCountDown(ZR_SHARE_KIND_MANAGED);
      }
    }
    WaitWake(marked ? m_BusyMs : m_IdleMs);
  }
}

void ZRThreadManager::StopSessions() {
  // Ask every running session to stop. The table lock keeps a session that
  // ends meanwhile from being deleted under us: its destructor waits in
  // SetThreadEnded for the lock.
  std::vector<zr::sys::ThreadRef> running;
  {
    std::lock_guard<std::mutex> guard(m_TableLock);
    for (int i = 0; i < m_Used; ++i) {
      Slot& slot = m_Slots[i];
      if (slot.state != kSlotRunning || !slot.session) continue;
      zr::sys::RequestThreadStop(slot.handle);
      slot.session->RequestStop();
      running.push_back(slot.handle);
    }
  }
  int64_t deadline = zr::sys::MonotonicMs() + GetStopTimeOut();
  for (auto& handle : running) {
    int64_t left = deadline - zr::sys::MonotonicMs();
    zr::sys::WaitThread(handle, static_cast<int32_t>(left > 0 ? left : 0));
  }
  // Sessions that ended without deleting themselves are deleted here; one
  // that is still running is left to end on its own, no longer reporting
  // to this manager.
  std::vector<ZRThread*> ended;
  {
    std::lock_guard<std::mutex> guard(m_TableLock);
    for (int i = 0; i < m_Used; ++i) {
      Slot& slot = m_Slots[i];
      if (slot.state != kSlotRunning || !slot.session) continue;
      if (zr::sys::ThreadEnded(slot.handle)) {
        ended.push_back(slot.session);
      } else {
        ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadManager::~ZRThreadManager",
                      "MGR: Session Thread %d still running, left to end on its own",
                      static_cast<int>(zr::sys::ThreadId(slot.handle)));
        slot.session->SetManager(nullptr);
      }
      slot.state = kSlotEnded;
      slot.session = nullptr;
    }
  }
  for (ZRThread* session : ended) {
    session->SetManager(nullptr);
    delete session;
  }
}

ZRThreadManager::~ZRThreadManager() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadManager::~ZRThreadManager", "MGR: Terminating Manager Thread...");
  ZRLibCountDown(ZR_SHARE_KIND_MANAGER);
  Terminate(0);  // the reaper first, while this object is whole
  StopSessions();
  std::lock_guard<std::mutex> guard(m_TableLock);
  for (Slot& slot : m_Slots) {
    if (slot.state == kSlotFree || !slot.handle) continue;
    ZRLibCountDown(ZR_SHARE_KIND_MANAGED);
    slot = Slot();
  }
}

int ZRThreadManager::GetUsedCount() {
  std::lock_guard<std::mutex> guard(m_TableLock);
  return m_Used;
}

ZRThreadManager::SlotState ZRThreadManager::GetSlotState(int index) {
  std::lock_guard<std::mutex> guard(m_TableLock);
  return index >= 0 && index < m_Capacity ? m_Slots[index].state : kSlotFree;
}

int ZRThreadManager::CountSlots(SlotState state) {
  std::lock_guard<std::mutex> guard(m_TableLock);
  int n = 0;
  for (int i = 0; i < m_Used; ++i)
    if (m_Slots[i].state == state) ++n;
  return n;
}
