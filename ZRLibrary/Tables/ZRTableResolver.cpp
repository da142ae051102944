// The tables' DNS questions (see ZRTableResolver.h).
#include "ZRTableResolver.h"

#include <atomic>

#include "ZRRtlNet.h"

bool ZRTableResolver::HostByName(const char* host, uint32_t* address) {
  if (!host || !*host || !address) return false;
  return ZRGetHostByName4(host, address, nullptr, 0, 0);
}

std::string ZRTableResolver::SmtpServers(const char* domain, const char* excluded, const char* dns1,
                                         const char* dns2) {
  char list[1024];
  ZRGetSmtpServer(domain, excluded, list, sizeof(list), dns1, dns2);
  return list;
}

uint32_t ZRTableResolver::IPNumber(const char* name) { return ZRGetIPNumber(name); }

namespace {
ZRTableResolver& System() {
  static ZRTableResolver* system = new ZRTableResolver;  // never freed: threads may resolve at exit
  return *system;
}
std::atomic<ZRTableResolver*> g_resolver{nullptr};
}  // namespace

ZRTableResolver& ZRGetTableResolver() {
  ZRTableResolver* resolver = g_resolver.load(std::memory_order_acquire);
  return resolver ? *resolver : System();
}

void ZRSetTableResolver(ZRTableResolver* resolver) { g_resolver.store(resolver, std::memory_order_release); }
