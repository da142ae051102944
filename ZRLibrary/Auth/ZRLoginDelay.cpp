// The wait after failed logins (see ZRLoginDelay.h).
#include "ZRLoginDelay.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSharedMapGuard.h"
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

// The key of a name's part of an address's run: the name without blanks
// around it and in lower case, so "Alice " and "alice" own one part.
uint64_t PartKeyOf(const std::string& address, const std::string& name) {
  size_t first = name.find_first_not_of(" \t");
  size_t last = name.find_last_not_of(" \t");
  std::string key = "\x01" + address + "\x1f";
  if (first != std::string::npos) key += name.substr(first, std::min<size_t>(last - first + 1, 256));
  for (size_t i = address.size() + 2; i < key.size(); ++i)
    key[i] = char(tolower(static_cast<unsigned char>(key[i])));
  return KeyOf(key);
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
  m_Own = static_cast<Slot*>(calloc(kSlots, sizeof(Slot)));
  if (!m_Own) abort();
  m_Slots = static_cast<Slot*>(zr::sys::AttachSharedSection(name, size, nullptr));
  if (!m_Slots) {
    fprintf(stderr, "ZRLoginDelay: shared section %s not attached; counting failed logins in this process only\n",
            name.c_str());
    m_Slots = m_Own;
  }
}

ZRLoginDelay::~ZRLoginDelay() { free(m_Own); }

ZRLoginDelay::Slot* ZRLoginDelay::Shared() {
  // A section file cut short or replaced is a private copy from here on
  // (and named in the event log once): the own table still counts.
  if (m_Slots != m_Own) zr::sys::CheckSharedMapping(m_Slots);
  return m_Slots;
}

int64_t ZRLoginDelay::WaitAfter(int failures, int64_t firstMs) {
  if (failures < 1 || firstMs <= 0) return 0;
  // Doubling stops well before the shift could overflow.
  int doublings = std::min(failures - 1, 16);
  int64_t longest = firstMs * (kLongestWaitMs / kFirstWaitMs);
  return std::min(std::min<int64_t>(firstMs, kLongestWaitMs) << doublings, longest);
}

int64_t ZRLoginDelay::Failed(const std::string& address, const std::string& name) {
  return Failed(address, name, ZRGlobalSmtp::GetInstance()->m_SleepOnFailedLogin);
}

int64_t ZRLoginDelay::Failed(const std::string& address, const std::string& name, int64_t firstWaitMs) {
  int failures = 0;
  int64_t until = Count(address, name, firstWaitMs, &failures);
  // Said before the wait begins, so a reader of the log sees guessing as
  // it happens, and that the answer is held.
  WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay", "LGD: Login Failure %d In A Row From %s: Answer Held %" PRId64 " ms",
              failures, address.c_str(), WaitAfter(failures, firstWaitMs));
  return until;
}

ZRLoginDelay::Slot* ZRLoginDelay::Find(Slot* table, uint64_t key, int64_t nowMs, bool take) {
  size_t place = PlaceOf(key);
  for (int attempt = 0; attempt < kTakeTries; ++attempt) {
    // Slots are taken in the window's order and never given back empty, so
    // the first empty one ends the runs of the window.
    Slot* oldest = nullptr;
    int64_t oldestLast = 0;
    for (size_t i = 0; i < kWindow; ++i) {
      Slot& slot = table[(place + i) & (kSlots - 1)];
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

int ZRLoginDelay::Bump(Slot* table, uint64_t key, int64_t nowMs) {
  Slot* slot = Find(table, key, nowMs, true);
  if (!slot) return 1;
  int counted = 1;
  uint64_t state = At(slot->state).load();
  uint64_t next;
  do {
    counted = Ended(state, nowMs) ? 1 : std::min(FailuresOf(state) + 1, kMostFailures);
    next = (uint64_t(std::max<int64_t>(nowMs, 0)) << 16) | uint64_t(counted);
  } while (!At(slot->state).compare_exchange_weak(state, next));
  return counted;
}

int64_t ZRLoginDelay::Count(const std::string& address, const std::string& name, int64_t firstWaitMs,
                            int* failures) {
  int64_t now = zr::sys::NowMs();
  uint64_t run = KeyOf(address), part = PartKeyOf(address, name);
  Slot* shared = Shared();
  int counted = Bump(shared, run, now);
  Bump(shared, part, now);
  if (shared != m_Own) {
    // What another account wrote into the shared table never makes the
    // wait shorter than this process's own count.
    counted = std::max(counted, Bump(m_Own, run, now));
    Bump(m_Own, part, now);
  }
  *failures = counted;
  return now + WaitAfter(counted, firstWaitMs);
}

void ZRLoginDelay::Succeeded(const std::string& address, const std::string& name) {
  int64_t now = zr::sys::NowMs();
  uint64_t run = KeyOf(address), part = PartKeyOf(address, name);
  Slot* shared = Shared();
  for (Slot* table : {shared, m_Own}) {
    if (table == m_Own && shared == m_Own) break;
    // The name's part ends; the run keeps the failures of the other names.
    Slot* own = Find(table, part, now, false);
    if (!own) continue;
    uint64_t ended = At(own->state).exchange(0);
    int mine = Ended(ended, now) ? 0 : FailuresOf(ended);
    if (mine == 0) continue;
    Slot* slot = Find(table, run, now, false);
    if (!slot) continue;
    uint64_t state = At(slot->state).load();
    uint64_t next;
    do {
      if (Ended(state, now)) break;
      int left = std::max(FailuresOf(state) - mine, 0);
      next = (state & ~kFailuresMask) | uint64_t(left);
    } while (!At(slot->state).compare_exchange_weak(state, next));
  }
}

int ZRLoginDelay::Failures(const std::string& address) {
  int64_t now = zr::sys::NowMs();
  int most = 0;
  for (Slot* table : {Shared(), m_Own}) {
    Slot* slot = Find(table, KeyOf(address), now, false);
    if (!slot) continue;
    uint64_t state = At(slot->state).load();
    if (!Ended(state, now)) most = std::max(most, FailuresOf(state));
  }
  return most;
}

bool ZRLoginDelay::WaitUntil(int64_t deadlineMs) {
  for (;;) {
    int64_t left = deadlineMs - zr::sys::NowMs();
    if (left <= 0) return true;
    if (ZRThread::StopSleep(int32_t(std::min<int64_t>(left, kLookEveryMs)))) return false;
  }
}

void ZRLoginDelay::Clear() {
  for (Slot* table : {m_Slots, m_Own}) {
    for (size_t i = 0; i < kSlots; ++i) {
      At(table[i].state).store(0);
      At(table[i].key).store(0);
    }
  }
}
