// Connections per client address (see ZRConnectionsByAddress.h).
#include "ZRConnectionsByAddress.h"

namespace {

std::mutex g_GroupsLock;

}  // namespace

ZRConnectionsByAddress& ZRConnectionsByAddress::Of(const std::string& group) {
  // Never freed: a session ending while the process exits still gives its
  // place back.
  static auto* groups = new std::unordered_map<std::string, std::unique_ptr<ZRConnectionsByAddress>>();
  std::lock_guard<std::mutex> guard(g_GroupsLock);
  std::unique_ptr<ZRConnectionsByAddress>& counter = (*groups)[group];
  if (!counter) counter = std::make_unique<ZRConnectionsByAddress>();
  return *counter;
}

bool ZRConnectionsByAddress::Enter(const std::string& address, int limit, std::unique_ptr<Slot>* slot) {
  slot->reset();
  if (limit <= 0) return true;
  std::lock_guard<std::mutex> guard(m_Lock);
  int& held = m_Held[address];
  if (held >= limit) return false;
  ++held;
  *slot = std::make_unique<Slot>(this, address);
  return true;
}

int ZRConnectionsByAddress::Held(const std::string& address) {
  std::lock_guard<std::mutex> guard(m_Lock);
  auto it = m_Held.find(address);
  return it == m_Held.end() ? 0 : it->second;
}

void ZRConnectionsByAddress::Leave(const std::string& address) {
  std::lock_guard<std::mutex> guard(m_Lock);
  auto it = m_Held.find(address);
  if (it != m_Held.end() && --it->second <= 0) m_Held.erase(it);
}
