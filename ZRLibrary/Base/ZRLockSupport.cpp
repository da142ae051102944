// Shared pieces of the named-object locks (see ZRLockSupport.h).
#include "ZRLockSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

namespace {

constexpr int32_t kPauseWithoutLimitMs = 1000;
std::atomic<uint64_t> g_lockIds{0};

// The counts live in plain thread-local slots, which are never destroyed:
// static locks are released after the main thread's thread-local objects
// are gone. A thread that holds more locks at once than there are slots
// spills into a map that is never freed (not expected in the suite).
struct HoldSlot {
  uint64_t id;
  int count;
};
constexpr int kSlots = 32;
thread_local HoldSlot t_slots[kSlots];
thread_local std::unordered_map<uint64_t, int>* t_spill = nullptr;

int* Find(uint64_t id) {
  for (HoldSlot& slot : t_slots)
    if (slot.count > 0 && slot.id == id) return &slot.count;
  if (t_spill) {
    auto it = t_spill->find(id);
    if (it != t_spill->end()) return &it->second;
  }
  return nullptr;
}

int* Make(uint64_t id) {
  for (HoldSlot& slot : t_slots)
    if (slot.count == 0) {
      slot.id = id;
      return &slot.count;
    }
  if (!t_spill) t_spill = new std::unordered_map<uint64_t, int>;
  return &(*t_spill)[id];
}

}  // namespace

void ZRPauseWithoutHandle(int32_t timeoutMs) {
  int32_t pause = timeoutMs < 0 ? kPauseWithoutLimitMs : timeoutMs;
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

uint64_t ZRNewLockId() { return ++g_lockIds; }

int ZRThreadHoldCount(uint64_t lockId) {
  int* count = Find(lockId);
  return count ? *count : 0;
}

void ZRThreadHoldAdd(uint64_t lockId, int delta) {
  int* count = Find(lockId);
  if (!count) {
    if (delta <= 0) return;
    count = Make(lockId);
  }
  *count = *count + delta > 0 ? *count + delta : 0;
  if (*count == 0 && t_spill) t_spill->erase(lockId);
}

void ZRForgetThreadHolds(uint64_t lockId) {
  if (int* count = Find(lockId)) *count = 0;
  if (t_spill) t_spill->erase(lockId);
}
