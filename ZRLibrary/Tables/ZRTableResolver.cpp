// The tables' DNS questions (see ZRTableResolver.h).
#include "ZRTableResolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <vector>

#include "ZRDns.h"
#include "ZRRtlNet.h"

// Answers the tables' DNS questions through one replaceable object. The base class passes forward
// lookups, mail exchangers and block-list names to the run-time library and gives fixed answers
// about lifetime and mail status, so a subclass may override only some of them. SystemResolver
// puts real questions in place of those fixed answers, and ZRGetTableResolver returns it while the
// atomic pointer is null.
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

uint32_t ZRTableResolver::IPNumberWithin(const char* name, int, int64_t* lifetime) {
  if (lifetime) *lifetime = 0;
  return IPNumber(name);
}

int64_t ZRTableResolver::AddressLifetime(const char*) { return 0; }

int ZRTableResolver::MailServerStatus(const char*, const char*, const char*) { return ZR_MAIL_SERVERS_TEMPORARY; }

namespace {

// The system's resolver: a bounded question goes to DNS with its own time-out.
class SystemResolver : public ZRTableResolver {
 public:
  uint32_t IPNumberWithin(const char* name, int seconds, int64_t* lifetime) override {
    if (lifetime) *lifetime = 0;
    // Without a positive bound there is no time-out to pass on, so the plain lookup answers and
    // lifetime stays 0.
    if (!name || !*name || seconds <= 0) return IPNumber(name);
    std::vector<zr::sys::DnsRecord> answers;
    if (!zr::sys::DnsQuery(name, zr::sys::kDnsTypeA, {}, &answers, seconds * 1000)) return 0;
    for (const auto& r : answers) {
      in_addr address{};
      // Other record types in the answer, such as a CNAME, are skipped; the first A record whose
      // text parses wins.
      if (r.type != zr::sys::kDnsTypeA || inet_pton(AF_INET, r.text.c_str(), &address) != 1) continue;
      // A TTL of 0 is raised to 1, because 0 means an unknown lifetime to the caller.
      if (lifetime) *lifetime = std::max<int64_t>(r.ttl, 1);
      return address.s_addr;
    }
    return 0;
  }
  int64_t AddressLifetime(const char* host) override {
    std::vector<zr::sys::DnsRecord> answers;
    if (!host || !*host || ZRIsIPNumeric(host) || !zr::sys::DnsQuery(host, zr::sys::kDnsTypeA, {}, &answers)) return 0;
    // -1 means no A record yet. TTLs of 300 and 60 give 60, a lone 0 gives 1, no A record gives 0.
    int64_t least = -1;
    for (const auto& r : answers)
      if (r.type == zr::sys::kDnsTypeA && (least < 0 || r.ttl < least)) least = r.ttl;
    return least < 0 ? 0 : std::max<int64_t>(least, 1);
  }
  int MailServerStatus(const char* domain, const char* dns1, const char* dns2) override {
    return ZRMailServerStatus(domain, dns1, dns2);
  }
};

ZRTableResolver& System() {
  static ZRTableResolver* system = new SystemResolver;  // never freed: threads may resolve at exit
  return *system;
}
std::atomic<ZRTableResolver*> g_resolver{nullptr};
}  // namespace

ZRTableResolver& ZRGetTableResolver() {
  ZRTableResolver* resolver = g_resolver.load(std::memory_order_acquire);
  return resolver ? *resolver : System();
}

// The release store pairs with the acquire load above: a thread that sees the pointer also sees
// the object fully built.
void ZRSetTableResolver(ZRTableResolver* resolver) { g_resolver.store(resolver, std::memory_order_release); }
