// What this installation calls its own (see ZRLocalIdentity.h).
#include "ZRLocalIdentity.h"

#include <arpa/inet.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRNetSys.h"
#include "ZRPlainTables.h"
#include "ZRSmtpServer.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTableResolver.h"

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

// Whether a name resolves to one of this machine's addresses, asked of the
// system's resolver (the hosts file, then DNS) and kept: an answer for its
// DNS lifetime (a name the hosts file gave, kHostsFileSeconds), a name that
// does not resolve for kNegativeSeconds, a lookup that failed (a name
// server that refused or did not answer) for kFailedSeconds.
// Threads that ask a name while it is being looked up wait for that one
// lookup instead of asking again, so a slow resolver costs one lookup per
// name, not one per session; none of them holds a lock meanwhile.
class HostAnswers {
 public:
  static HostAnswers& Instance() {
    static HostAnswers* answers = new HostAnswers;  // never freed: sessions may ask at exit
    return *answers;
  }

  bool IsOwn(const char* host) {
    uint32_t address = 0;
    return AddressOf(host, &address) && IsOwnAddress(address);
  }

  // The name's IPv4 address (network order), kept as above; false when it
  // has none.
  bool AddressOf(const char* host, uint32_t* address) {
    std::string key = Lower(host);
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      // Answers of another resolver (a test's) are not this one's.
      ZRTableResolver* resolver = &ZRGetTableResolver();
      if (resolver != m_Resolver) {
        for (auto it = m_Answers.begin(); it != m_Answers.end();)
          it = it->second.pending ? std::next(it) : m_Answers.erase(it);
        m_Resolver = resolver;
      }
      for (;;) {
        auto found = m_Answers.find(key);
        if (found == m_Answers.end()) break;
        if (found->second.pending) {
          m_Done.wait(lock);
          continue;
        }
        if (found->second.until > zr::sys::MonotonicMs()) {
          *address = found->second.address;
          return found->second.resolved;
        }
        break;
      }
      m_Answers[key] = Entry{false, 0, 0, true};
    }
    int64_t keepMs = 0;
    bool resolved = LookUp(host, address, &keepMs);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (keepMs > 0)
      m_Answers[key] = Entry{resolved, *address, zr::sys::MonotonicMs() + keepMs, false};
    else
      m_Answers.erase(key);
    // A name asked once is rarely asked by thousands: the map stays small,
    // but it never grows without end.
    if (m_Answers.size() > kMostNames) Prune();
    m_Done.notify_all();
    return resolved;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_Answers.begin(); it != m_Answers.end();)
      it = it->second.pending ? std::next(it) : m_Answers.erase(it);
  }

 private:
  struct Entry {
    bool resolved;
    uint32_t address;  // network order
    int64_t until;     // MonotonicMs
    bool pending;
  };
  static constexpr int64_t kHostsFileSeconds = 60;
  static constexpr int64_t kNegativeSeconds = 30;
  static constexpr int64_t kFailedSeconds = 5;
  static constexpr int64_t kLongestSeconds = 3600;
  static constexpr size_t kMostNames = 4096;

  static std::string Lower(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
    return out;
  }

  // The answer, and how long it may be kept (0: not at all), through the
  // tables' resolver (a test's own, or the system's).
  static bool LookUp(const char* host, uint32_t* address, int64_t* keepMs) {
    ZRTableResolver& resolver = ZRGetTableResolver();
    *address = 0;
    zr::sys::SetLastSocketError(0);
    if (!resolver.HostByName(host, address)) {
      int error = zr::sys::LastSocketError();
      bool failed = error == EAI_AGAIN || error == EAI_FAIL || error == EAI_SYSTEM;
      // A lookup that failed is asked again soon, not at every question.
      *keepMs = (failed ? kFailedSeconds : kNegativeSeconds) * 1000;
      return false;
    }
    // The lifetime DNS gives the name's addresses; none when the hosts
    // file gave it.
    int64_t seconds = resolver.AddressLifetime(host);
    *keepMs = std::min(seconds > 0 ? seconds : kHostsFileSeconds, kLongestSeconds) * 1000;
    return true;
  }

  void Prune() {
    int64_t now = zr::sys::MonotonicMs();
    for (auto it = m_Answers.begin(); it != m_Answers.end();)
      it = !it->second.pending && it->second.until <= now ? m_Answers.erase(it) : std::next(it);
    if (m_Answers.size() > kMostNames) Forget();
  }

  std::mutex m_Mutex;
  std::condition_variable m_Done;
  ZRTableResolver* m_Resolver = nullptr;
  std::unordered_map<std::string, Entry> m_Answers;
};

}  // namespace

namespace ZRLocalIdentity {

void ForgetHostAnswers() { HostAnswers::Instance().Forget(); }

bool IsLocalHost(const char* host) {
  if (!host || !*host) return false;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (SameText(host, settings->m_LocalHostName)) return true;
  char own[kHostNameSize] = {};
  ZRGetLocalHostname(own, sizeof own);
  if (*own && strcasecmp(host, own) == 0) return true;
  // The machine's own address (its name's, kept as any other name's)
  // matters only to an address literal.
  uint32_t address = 0;
  char ownAddress[64] = {};
  if (*own && ZRIsIPNumeric(host) && HostAnswers::Instance().AddressOf(own, &address))
    inet_ntop(AF_INET, &address, ownAddress, sizeof ownAddress);
  if (*ownAddress && strcasecmp(host, ownAddress) == 0) return true;
  return HostAnswers::Instance().IsOwn(host);
}

bool IsLocalDomainByTables(const char* domain) {
  if (!domain || !*domain) return false;
  if (SameText(domain, ZRGlobalSmtp::GetInstance()->m_LocalDomain)) return true;
  ZRGenericHandlerContext context;
  return ZRTableRegistry::Get<ZRDomainsNames>().FindI(&context, 0, domain) >= 0;
}

bool IsLocalDomain(const char* domain) {
  if (!domain || !*domain) return false;
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (IsLocalDomainByTables(domain)) return true;
  ZRGenericHandlerContext context;
  if (settings->m_ConsiderMxNotLocal != 0) {
    // The exchangers through the program's cache of them ("Smtp Server
    // Validity"), not a lookup per question.
    char exchangers[1024] = {};
    ZRGenericItem row;
    if (ZRTableRegistry::Get<ZRSmtpServer>().SearchOrAdd(&context, domain, settings->m_LocalDomain.c_str(), &row))
      snprintf(exchangers, sizeof exchangers, "%s", row.Get(ZRSmtpServer::kColumnServers).c_str());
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
