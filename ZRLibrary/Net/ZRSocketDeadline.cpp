// Time limits on phases of accepted connections (see ZRSocketDeadline.h).
#include "ZRSocketDeadline.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "ZRNetSys.h"

namespace {

using Clock = std::chrono::steady_clock;

// The one watchdog of the process: armed limits by their end, one thread
// that sleeps until the earliest. Made on first use and never destroyed, so
// sessions ending while the process exits find it still there.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog* instance = new Watchdog();
    return *instance;
  }

  uint64_t Add(ZRSocketDeadline* owner, int socket, Clock::time_point end) {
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
    auto placed = m_Entries.emplace(std::make_pair(end, id), Entry{owner, socket}).first;
    m_Ends.emplace(id, end);
    // The thread sleeps until the earliest end: only a new earliest wakes it.
    if (placed == m_Entries.begin()) m_Wake.notify_one();
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto end = m_Ends.find(id);
    if (end == m_Ends.end()) return;  // fired already
    m_Entries.erase(std::make_pair(end->second, id));
    m_Ends.erase(end);
  }

 private:
  struct Entry {
    ZRSocketDeadline* owner;
    int socket;
  };

  void Run() {
    std::unique_lock<std::mutex> guard(m_Lock);
    for (;;) {
      if (m_Entries.empty()) {
        m_Wake.wait(guard);
        continue;
      }
      auto first = m_Entries.begin();
      // A copy: the entry may go while the lock is let go in the wait.
      Clock::time_point end = first->first.first;
      if (Clock::now() < end) {
        m_Wake.wait_until(guard, end);
        continue;
      }
      // Under the lock: the owner cannot disarm and close in between.
      first->second.owner->Fire();
      zr::sys::ShutdownSocket(first->second.socket);
      m_Ends.erase(first->first.second);
      m_Entries.erase(first);
    }
  }

  std::mutex m_Lock;
  std::condition_variable m_Wake;
  std::map<std::pair<Clock::time_point, uint64_t>, Entry> m_Entries;
  std::unordered_map<uint64_t, Clock::time_point> m_Ends;
  uint64_t m_NextId = 0;
  bool m_bStarted = false;
};

}  // namespace

void ZRSocketDeadline::Arm(int socket, int seconds) {
  Disarm();
  if (socket < 0 || seconds <= 0) return;
  m_Id = Watchdog::Get().Add(this, socket, Clock::now() + std::chrono::seconds(seconds));
}

void ZRSocketDeadline::Disarm() {
  if (m_Id == 0) return;
  Watchdog::Get().Remove(m_Id);
  m_Id = 0;
}
