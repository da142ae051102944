// ZRThreadManager: starts the session threads of one listening endpoint and
// reaps them from a fixed table of slots.
//
// The listener hands each session to CreateUsingManager, which starts it and
// keeps its thread handle in a free slot. A session deletes itself when it
// ends and reports that through SetThreadEnded; the manager's own thread
// (the reaper, started with CreateRunning right after construction) then
// waits for such threads to finish, lets go of their handles and frees
// their slots: a slot is free again on the second reaper pass after the
// report (the report wakes the reaper at once; the next pass follows after
// the busy interval, 10 s). When the table is full a session still runs,
// untracked and detached.
//
// The reaper gathers the slots to reap under the table lock and waits for
// their threads outside it, so a slow session end never holds up new
// sessions. It ends when the program's stop-threads event is set (read
// through ZRLibrarySettings::StopThreadsSet when it wakes) or when the
// manager itself is asked to stop (Terminate), which wakes it at once.
//
// Capacity: the requested slots when 65 to 32767, else 256.
//
// Ownership: the manager does not own running sessions (they delete
// themselves); it owns the handles in its slots. Deleting the manager asks
// its running sessions to stop, deletes those that ended without deleting
// themselves, and leaves a session that does not stop to end on its own.
// Thread-safety: CreateUsingManager, SetThreadEnded and the reaper may run
// on different threads at once; all slot changes happen under the table lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZRThread.h"

class ZRThreadManager : public ZRThread {
 public:
  enum SlotState : int { kSlotFree = 0, kSlotRunning = 1, kSlotEnded = 2, kSlotBeingReaped = 3 };

  static constexpr int kMinimumCapacity = 65;
  static constexpr int kMaximumCapacity = 32767;
  static constexpr int kDefaultCapacity = 256;

  ZRThreadManager(int32_t id, const char* name, ZRThreadManager* owner, bool autoDelete, int32_t capacity);
  ~ZRThreadManager() override;

  // Starts the session; returns its handle, null when it could not start.
  ZRThreadHandle CreateUsingManager(ZRThread* session);
  // Marks every slot holding the handle ended and wakes the reaper.
  void SetThreadEnded(ZRThreadHandle handle);

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  void RequestStop() override;
  // The reaper loop.
  void ManageThreads();

  // Reaper intervals in ms: without work (60000), after marking slots
  // (10000), and the longest wait for one reaped thread (60000). Set before
  // the manager's thread starts.
  void SetIntervals(int32_t idleMs, int32_t busyMs, int32_t reapWaitMs);

  static int NormaliseCapacity(int32_t requested);
  const char* GetName() const { return m_Name.c_str(); }
  int32_t GetId() const { return m_Id; }
  int GetCapacity() const { return m_Capacity; }
  int GetUsedCount();
  SlotState GetSlotState(int index);
  int CountSlots(SlotState state);
  // Sessions started while the table was full.
  int GetUntrackedCount() const { return m_Untracked; }

 private:
  struct Slot {
    SlotState state = kSlotFree;
    ZRThread* session = nullptr;
    zr::sys::ThreadRef handle;
  };

  int FindSlot();
  void Wake();
  // Waits for the wake-up signal up to ms and consumes it.
  bool WaitWake(int32_t milliseconds);
  bool StopWanted();
  void StopSessions();

  std::string m_Name;
  int32_t m_Id;
  int m_Capacity;
  std::mutex m_TableLock;
  std::vector<Slot> m_Slots;
  int m_Used = 0;
  std::atomic<int> m_Untracked{0};

  std::mutex m_WakeLock;
  std::condition_variable m_WakeChanged;
  bool m_bWake = false;
  std::atomic<bool> m_bStop{false};

  std::atomic<int32_t> m_IdleMs{60000};
  std::atomic<int32_t> m_BusyMs{10000};
  std::atomic<int32_t> m_ReapWaitMs{60000};
};
