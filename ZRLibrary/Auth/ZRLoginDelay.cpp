// The wait after failed logins (see ZRLoginDelay.h).
#include "ZRLoginDelay.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSharedSection.h"
#include "ZRSys.h"
#include "ZRThread.h"

namespace {

constexpr uint64_t kFailuresMask = 0xFFFF;
constexpr int kMostFailures = 1000;
constexpr int kTakeTries = 8;

std::atomic_ref<uint64_t> At(uint64_t& value) { return std::atomic_ref<uint64_t>(value); }

// FNV-1a, the same in every program: the key of an address's run.
uint64_t KeyOf(const std::string& address) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : address) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash == 0 ? 1 : hash;
}

size_t PlaceOf(uint64_t key) {
  // The high bits of a multiplicative mix spread neighbouring addresses.
  return size_t((key * 0x9E3779B97F4A7C15ull) >> 48) & (ZRLoginDelay::kSlots - 1);
}

int FailuresOf(uint64_t state) { return int(state & kFailuresMask); }
int64_t LastOf(uint64_t state) { return int64_t(state >> 16); }

// A run that counts no more: none yet, ended by a success, or forgotten.
bool Ended(uint64_t state, int64_t nowMs) {
  return FailuresOf(state) == 0 || nowMs - LastOf(state) > ZRLoginDelay::kForgetAfterMs;
}

}  // namespace

static_assert((ZRLoginDelay::kSlots & (ZRLoginDelay::kSlots - 1)) == 0, "a power of two");
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "shared between processes");

ZRLoginDelay& ZRLoginDelay::Instance() {
  // Never freed: sessions may still fail a login while the process exits.
  static ZRLoginDelay* instance = new ZRLoginDelay();
  return *instance;
}

ZRLoginDelay::ZRLoginDelay() {
  size_t size = kSlots * sizeof(Slot);
  std::string name = "ZRLoginDelay." + std::to_string(size);
  m_Slots = static_cast<Slot*>(zr::sys::AttachSharedSection(name, size, nullptr));
  if (!m_Slots) {
    fprintf(stderr, "ZRLoginDelay: shared section %s not attached; counting failed logins in this process only\n",
            name.c_str());
    m_Slots = static_cast<Slot*>(calloc(kSlots, sizeof(Slot)));
    if (!m_Slots) abort();
  }
}

int64_t ZRLoginDelay::WaitAfter(int failures, int64_t firstMs) {
  if (failures < 1 || firstMs <= 0) return 0;
  // Doubling stops well before the shift could overflow.
  int doublings = std::min(failures - 1, 16);
  int64_t longest = firstMs * (kLongestWaitMs / kFirstWaitMs);
  return std::min(std::min<int64_t>(firstMs, kLongestWaitMs) << doublings, longest);
}

int64_t ZRLoginDelay::Failed(const std::string& address) {
  return Failed(address, ZRGlobalSmtp::GetInstance()->m_SleepOnFailedLogin);
}

int64_t ZRLoginDelay::Failed(const std::string& address, int64_t firstWaitMs) {
  int failures = 0;
  int64_t until = Count(address, firstWaitMs, &failures);
  // Said before the wait begins, so a reader of the log sees guessing as
  // it happens, and that the answer is held.
  WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay", "LGD: Login Failure %d In A Row From %s: Answer Held %" PRId64 " ms",
              failures, address.c_str(), WaitAfter(failures, firstWaitMs));
  return until;
}

ZRLoginDelay::Slot* ZRLoginDelay::Find(uint64_t key, int64_t nowMs, bool take) {
  size_t place = PlaceOf(key);
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    // Slots are taken in the window's order and never given back empty, so
    // the first empty one ends the runs of the window.
    Slot* oldest = nullptr;
    int64_t oldestLast = 0;
    for (size_t i = 0; i < kWindow; ++i) {
      Slot& slot = m_Slots[(place + i) & (kSlots - 1)];
      uint64_t held = At(slot.key).load();
      if (held == key) return &slot;
      if (held == 0) {
        if (!take) return nullptr;
        if (At(slot.key).compare_exchange_strong(held, key)) {
          At(slot.state).store(0);
          return &slot;
        }
        if (held == key) return &slot;  // the same address, from another thread
        continue;
      }
      uint64_t state = At(slot.state).load();
      int64_t last = Ended(state, nowMs) ? INT64_MIN : LastOf(state);
      if (!oldest || last < oldestLast) {
        oldest = &slot;
        oldestLast = last;
      }
    }
    if (!take || !oldest) return nullptr;
    // The window is full: the run whose last failure is oldest gives way.
    uint64_t held = At(oldest->key).load();
    if (held != key && At(oldest->key).compare_exchange_strong(held, key)) {
      At(oldest->state).store(0);
      return oldest;
    }
  }
  return nullptr;
}

int64_t ZRLoginDelay::Count(const std::string& address, int64_t firstWaitMs, int* failures) {
  int64_t now = zr::sys::NowMs();
  Slot* slot = Find(KeyOf(address), now, true);
  int counted = 1;
  if (slot) {
    uint64_t state = At(slot->state).load();
    uint64_t next;
    do {
      counted = Ended(state, now) ? 1 : std::min(FailuresOf(state) + 1, kMostFailures);
      next = (uint64_t(std::max<int64_t>(now, 0)) << 16) | uint64_t(counted);
    } while (!At(slot->state).compare_exchange_weak(state, next));
  }
  *failures = counted;
  return now + WaitAfter(counted, firstWaitMs);
}

void ZRLoginDelay::Succeeded(const std::string& address) {
  Slot* slot = Find(KeyOf(address), zr::sys::NowMs(), false);
  if (slot) At(slot->state).store(0);
}

int ZRLoginDelay::Failures(const std::string& address) {
  int64_t now = zr::sys::NowMs();
  Slot* slot = Find(KeyOf(address), now, false);
  if (!slot) return 0;
  uint64_t state = At(slot->state).load();
  return Ended(state, now) ? 0 : FailuresOf(state);
}

bool ZRLoginDelay::WaitUntil(int64_t deadlineMs) {
  for (;;) {
    int64_t left = deadlineMs - zr::sys::NowMs();
    if (left <= 0) return true;
    if (ZRThread::StopSleep(int32_t(std::min<int64_t>(left, kLookEveryMs)))) return false;
  }
}

void ZRLoginDelay::Clear() {
  for (size_t i = 0; i < kSlots; ++i) {
    At(m_Slots[i].state).store(0);
    At(m_Slots[i].key).store(0);
  }
}
