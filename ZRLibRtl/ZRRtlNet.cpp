// Sockets, host names, addresses and DNS (see ZRRtlNet.h).
#include "ZRRtlNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRDns.h"
#include "ZRLockWaitCheck.h"
#include "ZRRtlEncode.h"
#include "ZRRtlMxOrder.h"
#include "ZRRtlText.h"
#include "ZRSocketError.h"
#include "ZRSys.h"

namespace {

// A peer that went away must end a session, not the process: every program
// that loads the run-time library starts with SIGPIPE ignored (OpenSSL
// writes to sockets without MSG_NOSIGNAL), unless it chose a handler.
__attribute__((constructor)) void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    signal(SIGPIPE, SIG_IGN);
}

constexpr int kSendRetryMs = 500;
constexpr size_t kMaxExchangers = 128;

void KeepSocketError() { zr::sys::SetLastSocketError(zr::sys::SocketErrorFromErrno(errno)); }

// A send that failed because the peer is gone: nothing sent later arrives.
bool PeerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == EBADF; }

// Sends the whole buffer, continuing after partial counts. A failure is
// tried once more after a pause when retry is set (the send buffer of a
// slow peer may have drained by then), unless the peer is gone: a session
// whose client left ends at once. Returns the count or -1.
long SendAll(int socket, const char* buffer, size_t length, int flags, bool retry) {
  zr::sys::NetworkWait("socket send");
  size_t sent = 0;
  bool retried = !retry;
  while (sent < length) {
    ssize_t n = send(socket, buffer + sent, length - sent, flags | MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (retried || (n < 0 && PeerGone(errno))) {
      KeepSocketError();
      return -1;
    }
    retried = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSendRetryMs));
  }
  return long(sent);
}

int ClampToInt(long value) { return value > INT_MAX ? INT_MAX : int(value); }

int Receive(int socket, char* buffer, size_t size, int flags) {
  if (!(flags & MSG_DONTWAIT)) zr::sys::NetworkWait("socket receive");
  // The sender's address is asked for and dropped, as a datagram receive does.
  struct sockaddr_storage from {};
  socklen_t fromLength = sizeof(from);
  for (;;) {
    ssize_t n = recvfrom(socket, buffer, size, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 0) return ClampToInt(long(n));
    if (errno == EINTR) continue;
    KeepSocketError();
    return -1;
  }
}

// The chosen DNS server of a query, if it names one that resolves.
std::vector<zr::sys::DnsServer> ServersFrom(std::initializer_list<const char*> hosts) {
  std::vector<zr::sys::DnsServer> servers;
  for (const char* host : hosts) {
    if (!host || !*host) continue;
    uint32_t address = ZRGetIPNumber(host);
    if (address != 0) servers.push_back({address, zr::sys::DnsPort()});
  }
  return servers;
}

bool IsHandledType(uint16_t type) {
  switch (type) {
    case zr::sys::kDnsTypeA:
    case zr::sys::kDnsTypeNS:
    case zr::sys::kDnsTypeCNAME:
    case zr::sys::kDnsTypeMB:
    case zr::sys::kDnsTypePTR:
    case zr::sys::kDnsTypeMX:
      return true;
    default:
      return false;
  }
}

// The texts of the answers of the asked type, in answer order.
std::vector<std::string> DnsTexts(const char* name, int type, const char* server) {
  std::vector<std::string> texts;
  if (!name || !*name) return texts;
  uint16_t asked = type == 0 ? zr::sys::kDnsTypeMX : uint16_t(type);
  std::vector<zr::sys::DnsRecord> answers;
  if (!zr::sys::DnsQuery(name, asked, server ? ServersFrom({server}) : std::vector<zr::sys::DnsServer>(),
                         &answers))
    return texts;
  for (const auto& r : answers)
    if (r.type == asked && IsHandledType(r.type) && !r.text.empty()) texts.push_back(r.text);
  return texts;
}

const char* DomainOf(const char* host) {
  if (!host) return nullptr;
  const char* dot = strchr(host, '.');
  return dot ? dot + 1 : nullptr;
}

}  // namespace

extern "C" {

// --- sockets ----------------------------------------------------------------------

int ZRSend(int socket, const char* buffer, int length, int flags) {
  if (length < 1 || !buffer) return 0;
  return ClampToInt(SendAll(socket, buffer, size_t(length), flags, true));
}

int ZRSendWSizeT(int socket, const char* buffer, size_t length, int flags) {
  if (length == 0 || !buffer) return 0;
  return ClampToInt(SendAll(socket, buffer, length, flags, true));
}

int ZRSendText(int socket, const char* text) {
  if (!text || !*text) return 0;
  return ClampToInt(SendAll(socket, text, strlen(text), 0, false));
}

int ZRRecv(int socket, char* buffer, int size, int flags) {
  if (size < 1 || !buffer) return -1;
  return Receive(socket, buffer, size_t(size), flags);
}

int ZRRecvWSizeT(int socket, char* buffer, size_t size, int flags) {
  if (size == 0 || !buffer) return -1;
  return Receive(socket, buffer, size, flags);
}

// --- host names and identifiers ---------------------------------------------------

char* ZRGetLocalHostname(char* target, size_t capacity) {
  if (!target || capacity == 0) return target;
  memset(target, 0, capacity);
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return target;
  if (strlen(name) + 1 <= capacity - 1) memcpy(target, name, strlen(name));
  return target;
}

char* ZRGetTimeStampedString(char* target, size_t capacity) {
  if (!target || capacity == 0) return target;
  char host[128];
  ZRGetLocalHostname(host, sizeof(host));
  ZRFmtSafe(target, capacity, "<%lx.%lx.%lx@%s>", static_cast<unsigned long>(getpid()),
            static_cast<unsigned long>(gettid()),
            static_cast<unsigned long>(uint32_t(zr::sys::Now())), host);
  return target;
}

char* ZRGetRandomString9Bytes(char* target, size_t capacity) {
  if (!target || capacity == 0) return target;
  // A nonce that peers must not predict: random bytes, not the clock and ids.
  unsigned char bytes[9] = {};
  zr::sys::Random(bytes, sizeof(bytes));
  size_t length = sizeof(bytes);
  ZREncodeBase64Line(bytes, target, capacity, &length);
  return target;
}

bool ZRGetHostName(const uint32_t* address, char* target, size_t capacity) {
  if (target && capacity) memset(target, 0, capacity);
  if (!address || !target || capacity < 2) return false;
  struct sockaddr_in record {};
  record.sin_family = AF_INET;
  record.sin_addr.s_addr = *address;
  // Straight into the target: a name that does not fit is an error, never
  // a shorter (and wrong) name.
  socklen_t room = capacity > NI_MAXHOST ? NI_MAXHOST : socklen_t(capacity);
  zr::sys::NetworkWait("reverse lookup");
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&record), sizeof(record), target, room,
                       nullptr, 0, NI_NAMEREQD);
  zr::sys::SetLastSocketError(rc);
  if (rc != 0) memset(target, 0, capacity);
  return rc == 0;
}

bool ZRGetHostByName4(const char* host, uint32_t* address, char* name, size_t nameCapacity,
                      int flag) {
  if (name && nameCapacity) memset(name, 0, nameCapacity);
  if (!host || !*host) {
    // An empty name would be taken for the local machine.
    zr::sys::SetLastSocketError(EAI_NONAME);
    return false;
  }
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flag ? AI_PASSIVE : 0;
  struct addrinfo* results = nullptr;
  // An address literal is read, not looked up.
  struct in_addr literal {};
  if (inet_pton(AF_INET, host, &literal) != 1) zr::sys::NetworkWait("run-time host lookup");
  int rc = getaddrinfo(host, nullptr, &hints, &results);
  zr::sys::SetLastSocketError(rc);
  if (rc != 0) return false;
  bool found = false;
  for (const addrinfo* r = results; r; r = r->ai_next) {
    if (r->ai_addr && r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
      if (address) *address = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
      found = true;
    }
    if (r->ai_canonname && name && nameCapacity) ZRCpySafe(name, r->ai_canonname, nameCapacity);
  }
  freeaddrinfo(results);
  return found;
}

bool ZRGetHostAddress4(const char* host, struct sockaddr_in* record, char* name,
                       size_t nameCapacity, int flag) {
  uint32_t address = 0;
  if (!ZRGetHostByName4(host, &address, name, nameCapacity, flag)) return false;
  if (record) record->sin_addr.s_addr = address;
  return true;
}

uint32_t ZRGetIPNumber(const char* host) {
  uint32_t address = 0;
  return ZRGetHostByName4(host, &address, nullptr, 0, 0) ? address : 0;
}

bool ZRGetFullHostName(const char* host, char* target, size_t capacity) {
  if (target && capacity) memset(target, 0, capacity);
  if (!target || capacity < 3) return false;
  uint32_t address = 0;
  if (!ZRGetHostByName4(host, &address, nullptr, 0, 0)) return false;
  return ZRGetHostName(&address, target, capacity - 1);
}

uint32_t ZRInetAddr(const char* text) { return text ? inet_addr(text) : INADDR_NONE; }

const char* ZRInetNtoA(struct in_addr address) {
  thread_local char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &address, text, sizeof(text))) text[0] = '\0';
  return text;
}

uint16_t ZRNtoHS(uint16_t value) { return ntohs(value); }
uint16_t ZRHtoNS(uint16_t value) { return htons(value); }
uint32_t ZRHtoNL(uint32_t value) { return htonl(value); }
uint32_t ZRNtoHL(uint32_t value) { return ntohl(value); }

// --- addresses ---------------------------------------------------------------------

const char* ZRParseIP(const char* text, uint32_t* value) {
  uint32_t result = 0;
  if (!text || !*text) {
    if (value) *value = 0;
    return nullptr;
  }
  const char* p = text;
  const char* end = text;
  bool more = true;
  for (int part = 0; part < 4; ++part) {
    uint32_t number = 0;
    if (more) {
      while (*p >= '0' && *p <= '9') number = number * 10 + uint32_t(*p++ - '0');
      end = p;
      if (*p == '.')
        ++p;
      else
        more = false;
    }
    result = (result << 8) | number;
  }
  if (value) *value = result;
  return end;
}

uint32_t ZRParseIPM(const char* address, uint32_t* value, const char* prefix) {
  uint32_t result = 0;
  if (value) *value = 0;
  if (!address || !*address || !prefix || !*prefix) return 1;
  ZRParseIP(address, &result);
  uint32_t n = 0;
  for (const char* p = prefix; *p >= '0' && *p <= '9' && n < 1000; ++p) n = n * 10 + uint32_t(*p - '0');
  if (n >= 32) {
    if (value) *value = result;
    return n;
  }
  uint32_t hostBits = 32 - n;
  result >>= (hostBits % 32);
  for (uint32_t i = 0; i < hostBits; ++i) result = (result << 1) | 1;
  if (value) *value = result;
  return result;
}

bool ZRIsIPNumeric(const char* host) {
  if (!host || !*host) return false;
  for (const char* p = host; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == ':' || *p == '%')) return false;
  return true;
}

char* ZRIPToString(uint32_t address, char* target, size_t capacity) {
  ZRFmtSafe(target, capacity, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
            (address >> 8) & 0xFF, address & 0xFF);
  return target;
}

char* ZRIPReversedToString(uint32_t address, char* target, size_t capacity) {
  ZRFmtSafe(target, capacity, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
            (address >> 16) & 0xFF, address >> 24);
  return target;
}

namespace {

// A block of addresses: its first address (host order) and prefix length.
struct AddressBlock {
  uint32_t first;
  int length;
  ZRAddressKind kind;
};

bool InBlock(uint32_t address, const AddressBlock& block) {
  uint32_t mask = block.length == 0 ? 0 : 0xFFFFFFFFu << (32 - block.length);
  return (address & mask) == block.first;
}

// The IPv4 address an IPv4-mapped IPv6 address stands for (host order).
bool MappedIPv4(const unsigned char* b, uint32_t* ipv4) {
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (memcmp(b, kMapped, sizeof kMapped) != 0) return false;
  *ipv4 = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
  return true;
}

}  // namespace

ZRAddressKind ZRAddressKind4(uint32_t address) {
  if (address == 0) return ZR_ADDRESS_UNSPECIFIED;
  if (address == 0xFFFFFFFFu) return ZR_ADDRESS_BROADCAST;
  static const AddressBlock kBlocks[] = {
      {0x7F000000, 8, ZR_ADDRESS_LOOPBACK},    {0x0A000000, 8, ZR_ADDRESS_PRIVATE},
      {0xAC100000, 12, ZR_ADDRESS_PRIVATE},    {0xC0A80000, 16, ZR_ADDRESS_PRIVATE},
      {0xA9FE0000, 16, ZR_ADDRESS_LINK_LOCAL}, {0x00000000, 8, ZR_ADDRESS_SPECIAL},
      {0x64400000, 10, ZR_ADDRESS_SPECIAL},    {0xC0000000, 24, ZR_ADDRESS_SPECIAL},
      {0xC0000200, 24, ZR_ADDRESS_SPECIAL},    {0xC6120000, 15, ZR_ADDRESS_SPECIAL},
      {0xC6336400, 24, ZR_ADDRESS_SPECIAL},    {0xCB007100, 24, ZR_ADDRESS_SPECIAL},
      {0xE0000000, 4, ZR_ADDRESS_SPECIAL},     {0xF0000000, 4, ZR_ADDRESS_SPECIAL},
  };
  for (const AddressBlock& block : kBlocks)
    if (InBlock(address, block)) return block.kind;
  return ZR_ADDRESS_GLOBAL;
}

ZRAddressKind ZRAddressKind6(const unsigned char* address) {
  if (!address) return ZR_ADDRESS_SPECIAL;
  uint32_t ipv4 = 0;
  if (MappedIPv4(address, &ipv4)) return ZRAddressKind4(ipv4);
  static const unsigned char kZero[15] = {};
  if (memcmp(address, kZero, sizeof kZero) == 0 && address[15] <= 1)
    return address[15] == 0 ? ZR_ADDRESS_UNSPECIFIED : ZR_ADDRESS_LOOPBACK;
  if ((address[0] & 0xFE) == 0xFC) return ZR_ADDRESS_PRIVATE;
  if (address[0] == 0xFE && (address[1] & 0xC0) == 0x80) return ZR_ADDRESS_LINK_LOCAL;
  // Global unicast only, outside its special blocks.
  if ((address[0] & 0xE0) != 0x20) return ZR_ADDRESS_SPECIAL;
  uint32_t head = uint32_t(address[0]) << 24 | uint32_t(address[1]) << 16 | uint32_t(address[2]) << 8 | address[3];
  static const AddressBlock kSpecial[] = {{0x20010000, 23, ZR_ADDRESS_SPECIAL},
                                          {0x20010DB8, 32, ZR_ADDRESS_SPECIAL},
                                          {0x20020000, 16, ZR_ADDRESS_SPECIAL},
                                          {0x3FFF0000, 20, ZR_ADDRESS_SPECIAL}};
  for (const AddressBlock& block : kSpecial)
    if (InBlock(head, block)) return block.kind;
  return ZR_ADDRESS_GLOBAL;
}

ZRAddressKind ZRAddressKindOf(const struct sockaddr* address) {
  if (!address) return ZR_ADDRESS_SPECIAL;
  if (address->sa_family == AF_INET)
    return ZRAddressKind4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6)
    return ZRAddressKind6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return ZR_ADDRESS_SPECIAL;
}

ZRAddressKind ZRAddressKindOfText(const char* address) {
  if (!address) return ZR_ADDRESS_SPECIAL;
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, address, bytes) == 1) return ZRAddressKind6(bytes);
  struct in_addr v4 {};
  if (inet_pton(AF_INET, address, &v4) == 1) return ZRAddressKind4(ntohl(v4.s_addr));
  return ZR_ADDRESS_SPECIAL;
}

namespace {

bool IsThisHost(ZRAddressKind kind) {
  return kind == ZR_ADDRESS_UNSPECIFIED || kind == ZR_ADDRESS_LOOPBACK || kind == ZR_ADDRESS_BROADCAST;
}

}  // namespace

bool ZRCheckLocalhostU(uint32_t address) { return IsThisHost(ZRAddressKind4(address)); }

bool ZRCheckPrivateNetworkU(uint32_t address) {
  ZRAddressKind kind = ZRAddressKind4(address);
  return IsThisHost(kind) || kind == ZR_ADDRESS_PRIVATE;
}

bool ZRIsGlobalAddress4(uint32_t address) { return ZRAddressKind4(address) == ZR_ADDRESS_GLOBAL; }

bool ZRIsGlobalAddress6(const unsigned char* address) { return ZRAddressKind6(address) == ZR_ADDRESS_GLOBAL; }

bool ZRCheckLocalhostS(const struct sockaddr_in* record) {
  return record && ZRCheckLocalhostU(ntohl(record->sin_addr.s_addr));
}

bool ZRCheckPrivateNetworkS(const struct sockaddr_in* record) {
  return record && ZRCheckPrivateNetworkU(ntohl(record->sin_addr.s_addr));
}

bool ZRCheckLocalhost6(const struct in6_addr* address) {
  return address && IsThisHost(ZRAddressKind6(address->s6_addr));
}

bool ZRCheckLocalhostA(const char* host) {
  struct sockaddr_in record {};
  return ZRGetHostAddress4(host, &record, nullptr, 0, 0) && ZRCheckLocalhostS(&record);
}

bool ZRCheckPrivateNetworkA(const char* host) {
  struct sockaddr_in record {};
  return ZRGetHostAddress4(host, &record, nullptr, 0, 0) && ZRCheckPrivateNetworkS(&record);
}

// --- DNS ---------------------------------------------------------------------------

char* ZRGetDnsInfo(const char* name, int type, const char* server, char* target,
                   size_t capacity) {
  if (!target || capacity == 0) return target;
  memset(target, 0, capacity);
  std::vector<std::string> texts = DnsTexts(name, type, server);
  if (!texts.empty()) ZRCpySafe(target, texts.front().c_str(), capacity);
  return target;
}

char* ZRGetDnsInfoList(const char* name, int type, const char* server, char* target,
                       size_t capacity) {
  if (!target || capacity == 0) return target;
  memset(target, 0, capacity);
  bool first = true;
  for (const std::string& text : DnsTexts(name, type, server)) {
    if (!first) ZRCatSafe(target, ";", capacity);
    ZRCatSafe(target, text.c_str(), capacity);
    first = false;
  }
  return target;
}

char* ZRGetSmtpServer(const char* domain, const char* excluded, char* target, size_t capacity,
                      const char* dns1, const char* dns2) {
  if (!target || capacity == 0) return target;
  memset(target, 0, capacity);
  if (!domain || !*domain) return target;

  std::vector<zr::sys::DnsRecord> answers;
  std::vector<ZRMxEntry> exchangers;
  if (!zr::sys::DnsQuery(domain, zr::sys::kDnsTypeMX, ServersFrom({dns1, dns2}), &answers)) {
    // Only an answer that says "no MX here" leads to the domain's own
    // address (RFC 5321 5.1); a name that does not exist, a failed or
    // timed-out query gives nothing, so the caller retries later.
    if (zr::sys::LastSocketError() != zr::sys::kWsaNoData) return target;
  }
  for (const auto& r : answers) {
    if (r.type != zr::sys::kDnsTypeMX) continue;
    // A null MX ("0 .", RFC 7505): the domain takes no mail.
    if (r.text.empty() || r.text == ".") return target;
    if (exchangers.size() >= kMaxExchangers) break;
    exchangers.push_back({r.preference, r.text});
  }
  ZROrderMailExchangers(exchangers);
  for (size_t i = 0; i < exchangers.size(); ++i) {
    if (i > 0) ZRCatSafe(target, ";", capacity);
    ZRCatSafe(target, exchangers[i].name.c_str(), capacity);
  }
  if (excluded && ZRStrcmpI(target, excluded) == 0) memset(target, 0, capacity);
  if (*target) return target;

  // No exchanger: mail goes to the domain's own address.
  struct sockaddr_in record {};
  if (ZRGetHostAddress4(domain, &record, nullptr, 0, 0))
    ZRIPToString(ntohl(record.sin_addr.s_addr), target, capacity);
  return target;
}

int ZRMailServerStatus(const char* domain, const char* dns1, const char* dns2) {
  if (!domain || !*domain) return ZR_MAIL_SERVERS_TEMPORARY;
  std::vector<zr::sys::DnsServer> servers = ServersFrom({dns1, dns2});
  std::vector<zr::sys::DnsRecord> answers;
  if (zr::sys::DnsQuery(domain, zr::sys::kDnsTypeMX, servers, &answers)) return ZR_MAIL_SERVERS_TEMPORARY;
  int error = zr::sys::LastSocketError();
  if (error == zr::sys::kWsaHostNotFound) return ZR_MAIL_SERVERS_NO_DOMAIN;
  if (error != zr::sys::kWsaNoData) return ZR_MAIL_SERVERS_TEMPORARY;
  // No MX: the domain's own address would stand in (RFC 5321 5.1), an
  // IPv6 one too.
  constexpr uint16_t kDnsTypeAAAA = 28;
  for (uint16_t type : {zr::sys::kDnsTypeA, kDnsTypeAAAA}) {
    if (zr::sys::DnsQuery(domain, type, servers, &answers)) return ZR_MAIL_SERVERS_TEMPORARY;
    error = zr::sys::LastSocketError();
    if (error == zr::sys::kWsaHostNotFound) return ZR_MAIL_SERVERS_NO_DOMAIN;
    if (error != zr::sys::kWsaNoData) return ZR_MAIL_SERVERS_TEMPORARY;
  }
  return ZR_MAIL_SERVERS_NO_RECORDS;
}

bool ZRGetExternalAddr(const char* host, char* target, size_t capacity) {
  if (target && capacity) memset(target, 0, capacity);
  if (!target || capacity == 0) return false;
  const char* domain = DomainOf(host);
  if (!domain || !*domain) return false;
  char nameServer[1025];
  ZRGetDnsInfo(domain, zr::sys::kDnsTypeNS, nullptr, nameServer, sizeof(nameServer));
  if (!*nameServer) return false;
  char address[64];
  ZRGetDnsInfo(host, zr::sys::kDnsTypeA, nameServer, address, sizeof(address));
  if (!*address) return false;
  ZRCpySafe(target, address, capacity);
  return true;
}

bool ZRGetExternalName(const char* host, char* target, size_t capacity) {
  char address[64];
  if (!ZRGetExternalAddr(host, address, sizeof(address))) return false;
  if (target && capacity) memset(target, 0, capacity);
  if (!target || capacity == 0) return false;
  if (!ZRGetFullHostName(address, target, capacity)) return false;
  // A name that does not lead back to an address is no use to peers.
  if (!ZRGetHostByName4(target, nullptr, nullptr, 0, 0)) ZRCpySafe(target, address, capacity);
  return true;
}

}  // extern "C"
