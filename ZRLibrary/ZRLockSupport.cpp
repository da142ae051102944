// Shared pieces of the named-object locks (see ZRLockSupport.h).
#include "ZRLockSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

namespace {
constexpr int32_t kPauseWithoutLimitMs = 1000;
std::atomic<uint64_t> g_lockIds{0};
thread_local std::unordered_map<uint64_t, int> t_holds;
}  // namespace

void ZRPauseWithoutHandle(int32_t timeoutMs) {
  int32_t pause = timeoutMs < 0 ? kPauseWithoutLimitMs : timeoutMs;
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

uint64_t ZRNewLockId() { return ++g_lockIds; }

int& ZRThreadHolds(uint64_t lockId) { return t_holds[lockId]; }

void ZRForgetThreadHolds(uint64_t lockId) { t_holds.erase(lockId); }
