// The places of one address's requests in the host (see ZRWebAddressPlaces.h).
#include "ZRWebAddressPlaces.h"

std::shared_ptr<void> ZRWebAddressPlaces::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_Lock);
  int& held = m_Held[address];
  if (held >= kMost) return nullptr;
  ++held;
  return std::shared_ptr<void>(static_cast<void*>(this), [this, address](void*) { Leave(address); });
}

int ZRWebAddressPlaces::Held(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto found = m_Held.find(address);
  return found == m_Held.end() ? 0 : found->second;
}

void ZRWebAddressPlaces::Leave(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto found = m_Held.find(address);
  // An address that holds nothing leaves no entry behind.
  if (found != m_Held.end() && --found->second <= 0) m_Held.erase(found);
}
