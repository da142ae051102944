// The proxies' connections to this machine (see ZRProxiedPeers.h).
#include "ZRProxiedPeers.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>

#include "ZRSharedMapGuard.h"
#include "ZRSharedSection.h"

namespace {

// An address and port as 16 address bytes (IPv4 as mapped IPv6) and the
// port in network order; family-neutral, so an IPv4 peer and its mapped
// form are one.
struct End {
  unsigned char bytes[18] = {};
  uint16_t family = 0;
};

bool EndOf(const sockaddr_storage& address, End* end) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    end->bytes[10] = end->bytes[11] = 0xFF;
    memcpy(end->bytes + 12, &in.sin_addr, 4);
    memcpy(end->bytes + 16, &in.sin_port, 2);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    memcpy(end->bytes, &in6.sin6_addr, 16);
    memcpy(end->bytes + 16, &in6.sin6_port, 2);
  } else {
    return false;
  }
  end->family = address.ss_family;
  return true;
}

sockaddr_storage AddressOf(const End& end) {
  sockaddr_storage address{};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (end.family == AF_INET && memcmp(end.bytes, kMapped, 12) == 0) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    memcpy(&in.sin_addr, end.bytes + 12, 4);
    memcpy(&in.sin_port, end.bytes + 16, 2);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    memcpy(&in6.sin6_addr, end.bytes, 16);
    memcpy(&in6.sin6_port, end.bytes + 16, 2);
  }
  return address;
}

std::string KeyOf(const End& end) { return std::string(reinterpret_cast<const char*>(end.bytes), sizeof end.bytes); }

// The installation's table, so a proxy of one program (the mail-access
// program's tunnels) is known to the services of another (the SMTP
// program). A slot is free (key 0), being written (kClaimed), or holds a
// connection's local end and its client, each word written and read on
// its own, the key last: a reader that finds the key reads the words and
// takes them when the key is still the same.
constexpr size_t kSlots = 4096;
constexpr size_t kWindow = 64;
constexpr uint64_t kClaimed = 1;

struct Slot {
  uint64_t key;
  uint64_t words[6];  // the local end (3 words), the client and its family (3 words)
  uint64_t unused;
};
static_assert(sizeof(Slot) == 64);
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "shared between processes");

uint64_t HashOf(const End& end) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char byte : end.bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash <= kClaimed ? hash + 2 : hash;
}

void Pack(const End& local, const End& client, uint64_t* words) {
  unsigned char bytes[48] = {};
  memcpy(bytes, local.bytes, 18);
  memcpy(bytes + 24, client.bytes, 18);
  memcpy(bytes + 42, &client.family, 2);
  memcpy(words, bytes, sizeof bytes);
}

class Table {
 public:
  static Table& Instance() {
    static Table* table = new Table;  // never freed: sessions may still ask while the process ends
    return *table;
  }

  void Add(const End& local, const End& client) {
    std::lock_guard<std::mutex> guard(m_Lock);
    Entry entry{client, -1};
    if (Slot* slots = Shared()) {
      uint64_t key = HashOf(local);
      uint64_t words[6];
      Pack(local, client, words);
      for (size_t i = 0; i < kWindow && entry.slot < 0; ++i) {
        size_t at = (key + i) % kSlots;
        uint64_t empty = 0;
        if (!std::atomic_ref<uint64_t>(slots[at].key).compare_exchange_strong(empty, kClaimed)) continue;
        for (int w = 0; w < 6; ++w) std::atomic_ref<uint64_t>(slots[at].words[w]).store(words[w]);
        std::atomic_ref<uint64_t>(slots[at].key).store(key, std::memory_order_release);
        entry.slot = int(at);
      }
    }
    m_Own[KeyOf(local)] = entry;
  }

  void Remove(const End& local) {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto found = m_Own.find(KeyOf(local));
    if (found == m_Own.end()) return;
    Slot* slots = Shared();
    if (slots && found->second.slot >= 0) std::atomic_ref<uint64_t>(slots[found->second.slot].key).store(0);
    m_Own.erase(found);
  }

  bool Find(const End& peer, End* client) {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      auto found = m_Own.find(KeyOf(peer));
      if (found != m_Own.end()) {
        *client = found->second.client;
        return true;
      }
    }
    Slot* slots = Shared();
    if (!slots) return false;
    uint64_t key = HashOf(peer);
    for (size_t i = 0; i < kWindow; ++i) {
      Slot& slot = slots[(key + i) % kSlots];
      if (std::atomic_ref<uint64_t>(slot.key).load(std::memory_order_acquire) != key) continue;
      uint64_t words[6];
      for (int w = 0; w < 6; ++w) words[w] = std::atomic_ref<uint64_t>(slot.words[w]).load();
      if (std::atomic_ref<uint64_t>(slot.key).load(std::memory_order_acquire) != key) continue;
      unsigned char bytes[48];
      memcpy(bytes, words, sizeof bytes);
      if (memcmp(bytes, peer.bytes, 18) != 0) continue;
      memcpy(client->bytes, bytes + 24, 18);
      memcpy(&client->family, bytes + 42, 2);
      return client->family == AF_INET || client->family == AF_INET6;
    }
    return false;
  }

 private:
  struct Entry {
    End client;
    int slot;  // in the shared table, -1 when it found no room
  };

  Table() {
    size_t size = kSlots * sizeof(Slot);
    m_Slots = static_cast<Slot*>(zr::sys::AttachSharedSection("ZRProxiedPeers." + std::to_string(size), size, nullptr));
  }

  // A section cut short or replaced is a private copy from here on: this
  // process's own connections are still known from m_Own.
  Slot* Shared() {
    if (m_Slots) zr::sys::CheckSharedMapping(m_Slots);
    return m_Slots;
  }

  std::mutex m_Lock;
  std::map<std::string, Entry> m_Own;
  Slot* m_Slots = nullptr;
};

}  // namespace

void ZRProxiedPeers::Add(const sockaddr_storage& localEnd, const sockaddr_storage& client) {
  End local, carried;
  if (EndOf(localEnd, &local) && EndOf(client, &carried)) Table::Instance().Add(local, carried);
}

void ZRProxiedPeers::Remove(const sockaddr_storage& localEnd) {
  End local;
  if (EndOf(localEnd, &local)) Table::Instance().Remove(local);
}

bool ZRProxiedPeers::Find(const sockaddr_storage& peer, sockaddr_storage* client) {
  End at, carried;
  if (!EndOf(peer, &at) || !Table::Instance().Find(at, &carried)) return false;
  if (client) *client = AddressOf(carried);
  return true;
}
