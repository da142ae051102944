// What this installation calls its own (see ZRLocalIdentity.h).
#include "ZRLocalIdentity.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRHostInformation.h"
#include "ZRLibRtl.h"
#include "ZRNetSys.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"

namespace {

constexpr int kMaxExchangers = 32;
constexpr size_t kHostNameSize = 288;

bool SameText(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// Loopback, "any", broadcast, or one of the machine's interface addresses
// (network order).
bool IsOwnAddress(uint32_t address) {
  if (ZRCheckLocalhostU(ntohl(address))) return true;
  for (uint32_t own : zr::sys::InterfaceAddresses()) {
    if (own == address) return true;
  }
  return false;
}

}  // namespace

namespace ZRLocalIdentity {

bool IsLocalHost(const char* host) {
  if (!host || !*host) return false;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (SameText(host, settings->m_LocalHostName)) return true;
  char own[kHostNameSize] = {};
  ZRGetLocalHostname(own, sizeof own);
  char ownAddress[64] = {};
  if (*own) ZRHostInformation::GetDottedAddress(own, ownAddress, sizeof ownAddress);
  if ((*own && strcasecmp(host, own) == 0) || (*ownAddress && strcasecmp(host, ownAddress) == 0)) return true;
  uint32_t address = 0;
  return ZRGetHostByName4(host, &address, nullptr, 0, 0) && IsOwnAddress(address);
}

bool IsLocalDomain(const char* domain) {
  if (!domain || !*domain) return false;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (SameText(domain, settings->m_LocalDomain)) return true;
  ZRGenericHandlerContext context;
  if (ZRTableRegistry::Get<ZRDomainsNames>().FindI(&context, 0, domain) >= 0) return true;
  if (settings->m_ConsiderMxNotLocal != 0) {
    char exchangers[1024] = {};
    ZRGetSmtpServer(domain, settings->m_LocalDomain.c_str(), exchangers, sizeof exchangers,
                    settings->m_DnsServer1.c_str(), settings->m_DnsServer2.c_str());
    int count = 0;
    for (char* save = nullptr, *name = strtok_r(exchangers, ";,", &save); name && count < kMaxExchangers;
         name = strtok_r(nullptr, ";,", &save), ++count) {
      if (*name && !IsLocalHost(name)) return false;
    }
  }
  return IsLocalHost(domain);
}

bool MailFromEquivalence(const char* address, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = '\0';
  bool found = false;
  if (address && *address && ZRGlobalSmtp::GetInstance()->m_UseMailFromEquivalence != 0) {
    ZRGenericHandlerContext context;
    ZRLocalUsersSmtp& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
    found = users.FindI(&context, 0, address, 5, out, capacity);
    if (!found) out[0] = '\0';
  }
  size_t skip = strspn(out, " \t");
  if (skip) memmove(out, out + skip, strlen(out + skip) + 1);
  if (!*out) snprintf(out, capacity, "%s", address ? address : "");
  return found;
}

std::string FullyQualifiedName(const std::string& host, const std::string& domain) {
  if (host.empty()) return domain;
  if (domain.empty() || host.find('.') != std::string::npos) return host;
  if (domain.size() > host.size() && domain[host.size()] == '.' &&
      strncasecmp(host.c_str(), domain.c_str(), host.size()) == 0)
    return domain;
  return host + "." + domain;
}

}  // namespace ZRLocalIdentity
