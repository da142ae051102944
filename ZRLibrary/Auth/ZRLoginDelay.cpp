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
  LogFailure(address, failures);
  return until;
}

int64_t ZRLoginDelay::Take(Slot* table, uint64_t key, int64_t nowMs, int64_t firstWaitMs, int* failures) {
  *failures = 0;
  Slot* slot = Find(table, key, nowMs, true);
  if (!slot) return nowMs;
  uint64_t state = At(slot->state).load();
  uint64_t next;
  int64_t turn;
  do {
    if (Ended(state, nowMs)) {
      *failures = 0;
      turn = nowMs;
    } else {
      *failures = FailuresOf(state);
      turn = std::max(nowMs, LastOf(state) + WaitAfter(*failures, firstWaitMs));
      if (turn - nowMs > kQueueWaits * WaitAfter(kMostFailures, firstWaitMs)) return kRefused;
    }
    int counted = std::min(*failures + 1, kMostFailures);
    next = (uint64_t(std::max<int64_t>(turn, 0)) << 16) | uint64_t(counted);
  } while (!At(slot->state).compare_exchange_weak(state, next));
  return turn;
}

int64_t ZRLoginDelay::Reserve(const std::string& address, const std::string& name, int64_t firstWaitMs,
                              int* failures) {
  int64_t now = zr::sys::NowMs();
  uint64_t run = KeyOf(address), part = PartKeyOf(address, name);
  Slot* shared = Shared();
  int before = 0;
  int64_t turn = Take(shared, run, now, firstWaitMs, &before);
  if (turn == kRefused) {
    *failures = before;
    WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay",
                "LGD: Login From %s Refused: Its Turns Are Taken Far Ahead (%d Failures In A Row)", address.c_str(),
                before);
    return kRefused;
  }
  Bump(shared, part, now);
  if (shared != m_Own) {
    // What another account wrote into the shared table never brings a
    // turn nearer than this process's own count.
    int own = 0;
    int64_t ownTurn = Take(m_Own, run, now, firstWaitMs, &own);
    if (ownTurn != kRefused) {
      turn = std::max(turn, ownTurn);
      Bump(m_Own, part, now);
    }
    before = std::max(before, own);
  }
  *failures = before;
  // Said before the wait begins, so a reader of the log sees guessing as
  // it happens, and that the check waits.
  if (turn > now)
    WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay",
                "LGD: Login From %s Waits %" PRId64 " ms Before Its Check (%d Failures In A Row)", address.c_str(),
                turn - now, before);
  return turn;
}

ZRLoginDelay::Turn ZRLoginDelay::WaitForTurn(int64_t turnMs, const std::string& address,
                                             const std::function<bool()>& gone) {
  for (;;) {
    if (gone && gone()) return Turn::kLeft;
    int64_t left = turnMs - zr::sys::NowMs();
    if (left <= 0) return Turn::kCame;
    // A pass of the waiter's own name took every failure of the run away,
    // this attempt's count with it: nothing is left to wait for.
    if (Failures(address) == 0) return Turn::kReleased;
    if (ZRThread::StopSleep(int32_t(std::min<int64_t>(left, kLookEveryMs)))) return Turn::kLeft;
  }
}

void ZRLoginDelay::LogFailure(const std::string& address, int failures) {
  WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay", "LGD: Login Failure %d In A Row From %s", failures,
              address.c_str());
}

// --- ZRLoginAttempt --------------------------------------------------------------------------

ZRLoginAttempt::ZRLoginAttempt(std::string address, int64_t firstWaitMs, ZRLoginDelay& rule)
    : m_Address(std::move(address)), m_FirstWaitMs(firstWaitMs), m_Rule(rule) {}

ZRLoginAttempt::~ZRLoginAttempt() {
  // A session that ended midway (the client left, the service stops):
  // the turn it took stays counted; nothing waits any more.
  if (m_bTaken && !m_bOver && m_bCounted) ZRLoginDelay::LogFailure(m_Address, m_Rule.Failures(m_Address));
}

int64_t ZRLoginAttempt::FirstWait() const {
  if (m_FirstWaitMs != kFromSettings) return m_FirstWaitMs;
  return ZRGlobalSmtp::GetInstance()->m_SleepOnFailedLogin;
}

int64_t ZRLoginAttempt::Reserve(const std::string& name) {
  m_Name = name;
  int before = 0;
  int64_t turn = m_Rule.Reserve(m_Address, name, FirstWait(), &before);
  m_bTaken = true;
  m_bCounted = turn != ZRLoginDelay::kRefused;
  if (!m_bCounted) m_bOver = true;
  return turn;
}

void ZRLoginAttempt::Adopt(const std::string& name) {
  m_Name = name;
  m_bTaken = m_bCounted = true;
}

void ZRLoginAttempt::Defer() { m_bOver = true; }

bool ZRLoginAttempt::Wait(const std::string& name, const std::function<bool()>& gone) {
  if (m_bTaken) return !m_bOver && !(gone && gone());
  return WaitFor(Reserve(name), gone);
}

bool ZRLoginAttempt::WaitFor(int64_t turnMs, const std::function<bool()>& gone) {
  if (turnMs == ZRLoginDelay::kRefused) {
    m_bOver = true;
    return false;
  }
  switch (m_Rule.WaitForTurn(turnMs, m_Address, gone)) {
    case ZRLoginDelay::Turn::kCame:
      return true;
    case ZRLoginDelay::Turn::kReleased:
      m_bCounted = false;
      return true;
    case ZRLoginDelay::Turn::kLeft:
      break;
  }
  WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay",
              "LGD: Login From %s Left Before Its Turn: A Failure, Its Password Not Looked At", m_Address.c_str());
  m_bOver = true;
  return false;
}

void ZRLoginAttempt::Passed() {
  if (m_bOver) return;
  m_bOver = true;
  m_Rule.Succeeded(m_Address, m_Name);
}

void ZRLoginAttempt::Failed(const std::function<bool()>& gone) {
  if (m_bOver) return;
  // A failure without a check (a cancelled exchange) waits its turn too.
  if (!m_bTaken && !Wait(m_Name, gone)) return;
  m_bOver = true;
  if (m_bCounted)
    ZRLoginDelay::LogFailure(m_Address, m_Rule.Failures(m_Address));
  else
    m_Rule.Failed(m_Address, m_Name, FirstWait());
}

void ZRLoginAttempt::Unchecked() {
  if (m_bOver) return;
  m_bOver = true;
  if (m_bTaken && m_bCounted) m_Rule.Withdraw(m_Address, m_Name);
}

// --- ZRWaitingAccounts -----------------------------------------------------------------------

bool ZRWaitingAccounts::CheckPassword(const std::string& user, const std::string& password) {
  return m_Attempt.Wait(user, m_Gone) && m_Accounts.CheckPassword(user, password);
}

bool ZRWaitingAccounts::CheckCramMd5(const std::string& user, const std::string& challenge, const std::string& digest) {
  return m_Attempt.Wait(user, m_Gone) && m_Accounts.CheckCramMd5(user, challenge, digest);
}

bool ZRWaitingAccounts::CheckDigestMd5(const std::string& challenge, const std::string& response,
                                       std::string* rspauth, std::string* user) {
  // The name stands inside the response, read by the check itself: the
  // turn is the address's.
  return m_Attempt.Wait("", m_Gone) && m_Accounts.CheckDigestMd5(challenge, response, rspauth, user);
}

bool ZRWaitingAccounts::Password(const std::string& user, std::string* password) {
  return m_Attempt.Wait(user, m_Gone) && m_Accounts.Password(user, password);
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
    bool ended = Ended(state, nowMs);
    counted = ended ? 1 : std::min(FailuresOf(state) + 1, kMostFailures);
    // A turn reserved ahead stays the run's latest.
    int64_t last = ended ? nowMs : std::max(nowMs, LastOf(state));
    next = (uint64_t(std::max<int64_t>(last, 0)) << 16) | uint64_t(counted);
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

void ZRLoginDelay::Withdraw(const std::string& address, const std::string& name) {
  int64_t now = zr::sys::NowMs();
  Slot* shared = Shared();
  for (Slot* table : {shared, m_Own}) {
    if (table == m_Own && shared == m_Own) break;
    for (uint64_t key : {PartKeyOf(address, name), KeyOf(address)}) {
      Slot* slot = Find(table, key, now, false);
      if (!slot) continue;
      uint64_t state = At(slot->state).load();
      uint64_t next;
      do {
        if (Ended(state, now)) break;
        next = state - 1;  // the failures sit in the low bits, above zero here
      } while (!At(slot->state).compare_exchange_weak(state, next));
    }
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
