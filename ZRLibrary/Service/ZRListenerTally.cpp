// What became of the service's listening endpoints (see ZRListenerTally.h).
#include "ZRListenerTally.h"

#include <chrono>

ZRListenerTally& ZRListenerTally::Instance() {
  static ZRListenerTally* tally = new ZRListenerTally;  // never destroyed: listeners may end at exit
  return *tally;
}

void ZRListenerTally::Reset() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Counts = {};
  m_Reasons.clear();
}

void ZRListenerTally::Opened() {
  std::lock_guard<std::mutex> guard(m_Lock);
  ++m_Counts.opened;
  m_Changed.notify_all();
}

void ZRListenerTally::Failed(const std::string& why) {
  std::lock_guard<std::mutex> guard(m_Lock);
  ++m_Counts.failed;
  // A service has a handful of endpoints; a bound keeps the line short.
  constexpr size_t kKept = 8;
  if (!why.empty() && m_Reasons.size() < kKept) m_Reasons.push_back(why);
  m_Changed.notify_all();
}

std::vector<std::string> ZRListenerTally::Reasons() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Reasons;
}

ZRListenerTally::Counts ZRListenerTally::Wait(int expected, int boundMs) {
  std::unique_lock<std::mutex> guard(m_Lock);
  m_Changed.wait_for(guard, std::chrono::milliseconds(boundMs),
                     [&] { return m_Counts.opened + m_Counts.failed >= expected; });
  return m_Counts;
}
