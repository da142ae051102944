// The proxies' connections to this machine (see ZRProxiedPeers.h).
#include "ZRProxiedPeers.h"

#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace {

// Family-neutral key of an address and port: 16 address bytes (IPv4 as
// mapped IPv6) and the port.
std::string Key(const sockaddr_storage& address) {
  unsigned char bytes[18] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    bytes[10] = bytes[11] = 0xFF;
    memcpy(bytes + 12, &in.sin_addr, 4);
    memcpy(bytes + 16, &in.sin_port, 2);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    memcpy(bytes, &in6.sin6_addr, 16);
    memcpy(bytes + 16, &in6.sin6_port, 2);
  } else {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

struct Table {
  std::mutex lock;
  std::map<std::string, sockaddr_storage> clients;
};

Table& TheTable() {
  static Table* table = new Table;  // threads may still ask while the process ends
  return *table;
}

}  // namespace

void ZRProxiedPeers::Add(const sockaddr_storage& localEnd, const sockaddr_storage& client) {
  std::string key = Key(localEnd);
  if (key.empty()) return;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.clients[key] = client;
}

void ZRProxiedPeers::Remove(const sockaddr_storage& localEnd) {
  std::string key = Key(localEnd);
  if (key.empty()) return;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.clients.erase(key);
}

bool ZRProxiedPeers::Find(const sockaddr_storage& peer, sockaddr_storage* client) {
  std::string key = Key(peer);
  if (key.empty()) return false;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.clients.find(key);
  if (found == table.clients.end()) return false;
  if (client) *client = found->second;
  return true;
}
