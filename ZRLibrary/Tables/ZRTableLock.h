// ZRTableLock: the in-process reader/writer lock of one configuration
// table, built so that lookups on many threads never touch a shared cache
// line: each reader counts itself in a slot of its own thread (slots are
// cache-line sized and given out to threads in turn), and a writer raises
// its flag and waits for every slot to empty. A reader that finds the flag
// raised steps back and queues behind the writer, so a writer is never
// starved by a stream of lookups.
//
// Not recursive: a thread that holds the lock, shared or exclusive, must
// not take it again (the table's operations never nest; an operation that
// needs another works on the rows it already holds). Writers wait for the
// readers by yielding, which suits the short holds of table lookups.
//
// A held table lock is a suite lock (ZRLockWaitCheck.h): no operation waits
// on the network or the data server while it holds it.
//
// Thread-safe by construction; never fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sched.h>

#include "ZRLockWaitCheck.h"

class ZRTableLock {
 public:
  ZRTableLock() = default;
  ZRTableLock(const ZRTableLock&) = delete;
  ZRTableLock& operator=(const ZRTableLock&) = delete;

  void lock_shared() {
    std::atomic<int32_t>& readers = Mine();
    for (;;) {
      readers.fetch_add(1, std::memory_order_seq_cst);
      if (!m_Writing.load(std::memory_order_seq_cst)) {
        zr::sys::NoteSuiteLock(1, kName);
        return;
      }
      readers.fetch_sub(1, std::memory_order_seq_cst);
      // Queue behind the writer, then try again.
      std::lock_guard<std::mutex> wait(m_Writers);
    }
  }

  void unlock_shared() {
    zr::sys::NoteSuiteLock(-1, kName);
    Mine().fetch_sub(1, std::memory_order_release);
  }

  void lock() {
    m_Writers.lock();
    m_Writing.store(true, std::memory_order_seq_cst);
    // Sequentially consistent on both sides: a reader that counted itself
    // before the flag rose is seen here, one that came after sees the flag.
    for (Slot& slot : m_Slots) {
      while (slot.readers.load(std::memory_order_seq_cst) != 0) sched_yield();
    }
    zr::sys::NoteSuiteLock(1, kName);
  }

  void unlock() {
    zr::sys::NoteSuiteLock(-1, kName);
    m_Writing.store(false, std::memory_order_release);
    m_Writers.unlock();
  }

  // From exclusive to shared without letting a writer in between: the
  // caller counts as a reader before the flag goes down.
  void unlock_and_lock_shared() {
    Mine().fetch_add(1, std::memory_order_seq_cst);
    zr::sys::NoteSuiteLock(1, kName);
    unlock();
  }

 private:
  static constexpr const char* kName = "configuration table lock";
  static constexpr int kSlots = 32;
  struct alignas(64) Slot {
    std::atomic<int32_t> readers{0};
  };

  std::atomic<int32_t>& Mine() {
    static std::atomic<uint32_t> next{0};
    thread_local const uint32_t index = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return m_Slots[index].readers;
  }

  Slot m_Slots[kSlots];
  alignas(64) std::atomic<bool> m_Writing{false};
  std::mutex m_Writers;
};
