// Time limits on phases of accepted connections (see ZRSocketDeadline.h).
#include "ZRSocketDeadline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "ZRNetSys.h"
#include "ZRSys.h"

namespace {

// How often limits on the suite's clock are looked at: the clock may be
// moved (tests) or set (the real time) between two looks.
constexpr int64_t kMovedClockLookMs = 100;
constexpr int64_t kRealClockLookMs = 1000;

int64_t NowOn(ZRSocketDeadline::Clock clock) {
  return clock == ZRSocketDeadline::Clock::kSuite ? zr::sys::NowMs() : zr::sys::MonotonicMs();
}

// The one watchdog of the process: armed limits by their end on their
// clock, one thread that sleeps until the earliest. Made on first use and
// never destroyed, so sessions ending while the process exits find it still
// there.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog* instance = new Watchdog();
    return *instance;
  }

  uint64_t Add(ZRSocketDeadline* owner, int socket, int64_t endMs, ZRSocketDeadline::Clock clock,
               ZRSocketDeadline::Shut shut) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_bStarted) {
      try {
        std::thread([this] { Run(); }).detach();
        m_bStarted = true;
      } catch (const std::system_error&) {
        return 0;  // no watchdog: the per-read time-out still applies
      }
    }
    uint64_t id = ++m_NextId;
    Entries& entries = Of(clock);
    entries.emplace(std::make_pair(endMs, id), Entry{owner, socket, shut});
    m_Ends.emplace(id, std::make_pair(clock, endMs));
    // The thread sleeps until its next look: only a limit due before that
    // wakes it (a connection that limits each of its replies arms and
    // disarms often, almost always far ahead of the next look).
    int64_t left = endMs - NowOn(clock);
    if (clock == ZRSocketDeadline::Clock::kSuite)
      left = std::min(left, zr::sys::ClockMoved() ? kMovedClockLookMs : kRealClockLookMs);
    if (zr::sys::MonotonicMs() + left < m_LookAtMs) m_Wake.notify_one();
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto end = m_Ends.find(id);
    if (end == m_Ends.end()) return;  // fired already
    Of(end->second.first).erase(std::make_pair(end->second.second, id));
    m_Ends.erase(end);
  }

 private:
  struct Entry {
    ZRSocketDeadline* owner;
    int socket;
    ZRSocketDeadline::Shut shut;
  };
  using Entries = std::map<std::pair<int64_t, uint64_t>, Entry>;

  Entries& Of(ZRSocketDeadline::Clock clock) {
    return clock == ZRSocketDeadline::Clock::kSuite ? m_Suite : m_Monotonic;
  }

  // Fires every passed limit of one clock; the milliseconds until its next
  // end (-1: none).
  int64_t FirePassed(ZRSocketDeadline::Clock clock) {
    Entries& entries = Of(clock);
    while (!entries.empty()) {
      auto first = entries.begin();
      int64_t left = first->first.first - NowOn(clock);
      if (left > 0) return left;
      // Under the lock: the owner cannot disarm and close in between.
      first->second.owner->Fire();
      if (first->second.shut == ZRSocketDeadline::Shut::kReceiving)
        zr::sys::ShutdownReceiving(first->second.socket);
      else
        zr::sys::ShutdownSocket(first->second.socket);
      m_Ends.erase(first->first.second);
      entries.erase(first);
    }
    return -1;
  }

  void Run() {
    std::unique_lock<std::mutex> guard(m_Lock);
    for (;;) {
      int64_t monotonic = FirePassed(ZRSocketDeadline::Clock::kMonotonic);
      int64_t suite = FirePassed(ZRSocketDeadline::Clock::kSuite);
      if (suite >= 0) suite = std::min(suite, zr::sys::ClockMoved() ? kMovedClockLookMs : kRealClockLookMs);
      if (monotonic < 0 && suite < 0) {
        m_LookAtMs = INT64_MAX;
        m_Wake.wait(guard);
        continue;
      }
      int64_t wait = monotonic < 0 ? suite : (suite < 0 ? monotonic : std::min(monotonic, suite));
      m_LookAtMs = zr::sys::MonotonicMs() + wait;
      m_Wake.wait_for(guard, std::chrono::milliseconds(wait));
    }
  }

  std::mutex m_Lock;
  std::condition_variable m_Wake;
  Entries m_Monotonic;
  Entries m_Suite;
  std::unordered_map<uint64_t, std::pair<ZRSocketDeadline::Clock, int64_t>> m_Ends;
  uint64_t m_NextId = 0;
  bool m_bStarted = false;
  int64_t m_LookAtMs = INT64_MAX;  // when the thread looks next (monotonic); INT64_MAX: only when woken
};

}  // namespace

void ZRSocketDeadline::Arm(int socket, int seconds, Clock clock, Shut shut) {
  Disarm();
  m_bExpired.store(false, std::memory_order_release);
  if (socket < 0 || seconds <= 0) return;
  m_Id = Watchdog::Get().Add(this, socket, NowOn(clock) + int64_t(seconds) * 1000, clock, shut);
}

void ZRSocketDeadline::Disarm() {
  if (m_Id == 0) return;
  Watchdog::Get().Remove(m_Id);
  m_Id = 0;
}
