// DNS queries over libresolv (see ZRDns.h).
#include "ZRDns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <resolv.h>

#include "ZRLockWaitCheck.h"
#include "ZRSocketError.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

std::atomic<uint16_t> g_port{53};
std::mutex g_overrideLock;
std::vector<DnsServer> g_override;  // guarded by g_overrideLock

// A resolver state of its own for each thread; glibc's are not shared.
struct ResolverState {
  struct __res_state state;
  // Set only once res_ninit has succeeded, so a failed set-up is tried again by the thread's next
  // query and the destructor closes only a state that was opened.
  bool ready = false;
  ResolverState() { memset(&state, 0, sizeof(state)); }
  ~ResolverState() {
    if (ready) res_nclose(&state);
  }
  // A copy would make two destructors close the same resolver state.
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;
  bool Init() {
    if (!ready) ready = res_ninit(&state) == 0;
    return ready;
  }
};

// Two per thread: one that keeps the system's servers as resolv.conf gave
// them (IPv6 servers included), one whose server list each query sets.
thread_local ResolverState t_system;
thread_local ResolverState t_chosen;

// Replaces the state's server list. At most MAXNS entries fit and later ones are dropped. The port
// is converted from host order, while the address is stored as given and so must already be in
// network byte order.
void UseServers(struct __res_state& st, const std::vector<DnsServer>& servers) {
  int count = 0;
  for (const DnsServer& s : servers) {
    if (count >= MAXNS) break;
    struct sockaddr_in& a = st.nsaddr_list[count++];
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port);
    a.sin_addr.s_addr = s.address;
  }
  st.nscount = count;
}

// Names may be compressed, pointing back to earlier parts of the message, so dn_expand gets the
// bounds of the whole message and not just those of the record. On failure out is left as it was.
bool ReadName(const ns_msg& handle, const unsigned char* at, std::string* out) {
  char name[NS_MAXDNAME];
  if (dn_expand(ns_msg_base(handle), ns_msg_end(handle), at, name, sizeof(name)) < 0) return false;
  *out = name;
  return true;
}

}  // namespace

// False means a malformed message, and records read before the bad one stay in answers. A valid
// message with an empty answer section gives true and no records.
bool ParseDnsAnswer(const unsigned char* message, size_t length, std::vector<DnsRecord>* answers) {
  answers->clear();
  ns_msg handle;
  if (!message || length == 0 || ns_initparse(message, int(length), &handle) < 0) return false;
  int count = ns_msg_count(handle, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&handle, ns_s_an, i, &rr) < 0) return false;
    DnsRecord record{static_cast<uint16_t>(ns_rr_type(rr)), 0, std::string(), uint32_t(ns_rr_ttl(rr))};
    const unsigned char* data = ns_rr_rdata(rr);
    size_t size = ns_rr_rdlen(rr);
    switch (record.type) {
      case kDnsTypeA: {
        // An address of the wrong size does not end the parse: the record is still added, with
        // empty text.
        if (size != 4) break;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, data, text, sizeof(text))) record.text = text;
        break;
      }
      case kDnsTypeNS:
      case kDnsTypeCNAME:
      case kDnsTypeMB:
      case kDnsTypePTR:
        if (!ReadName(handle, data, &record.text)) return false;
        break;
      case kDnsTypeMX:
        // Two bytes of preference and at least one of name. Data starting 00 0A gives preference
        // 10, with the name read from the third byte.
        if (size < 3) return false;
        record.preference = ns_get16(data);
        if (!ReadName(handle, data + 2, &record.text)) return false;
        break;
      default:
        break;
    }
    answers->push_back(std::move(record));
  }
  return true;
}

bool DnsQuery(const std::string& name, uint16_t type, const std::vector<DnsServer>& servers,
              std::vector<DnsRecord>* answers, int timeoutMs) {
  answers->clear();
  std::vector<DnsServer> chosen = servers;
  // The caller's servers come first, then the override, then the system's. The override is copied
  // so that the lock is not held during the network wait.
  if (chosen.empty()) {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    chosen = g_override;
  }
  ResolverState& rs = chosen.empty() ? t_system : t_chosen;
  if (!rs.Init()) {
    SetLastSocketError(kWsaNoRecovery);
    return false;
  }
  if (!chosen.empty()) UseServers(rs.state, chosen);

  std::vector<unsigned char> message(65536);
  NetworkWait("DNS query");
  int retrans = rs.state.retrans, retry = rs.state.retry;
  if (timeoutMs > 0) {
    // retrans counts whole seconds, so the limit is rounded up: 1500 ms gives 2, 1 ms gives 1.
    rs.state.retrans = std::max(1, (timeoutMs + 999) / 1000);
    rs.state.retry = 1;
  }
  int length = res_nquery(&rs.state, name.c_str(), ns_c_in, type, message.data(), int(message.size()));
  // The state outlives this call, so a later query on this thread without a limit must find the
  // usual values again.
  rs.state.retrans = retrans;
  rs.state.retry = retry;
  if (length < 0) {
    SetLastSocketError(SocketErrorFromHErrno(rs.state.res_h_errno));
    return false;
  }
  // The resolver may report a length beyond the buffer for a cut answer, so the parse is held to
  // the bytes present.
  return ParseDnsAnswer(message.data(), std::min(size_t(length), message.size()), answers);
}

void SetSystemDnsServers(const std::vector<DnsServer>& servers) {
  std::lock_guard<std::mutex> guard(g_overrideLock);
  // Queries already under way keep their own copy. An empty list brings back the system's servers.
  g_override = servers;
}

void SetDnsPort(uint16_t port) { g_port.store(port); }
uint16_t DnsPort() { return g_port.load(); }

}  // namespace zr::sys
