// Readable names of the statistics (see ZRStatsNames.h).
#include "ZRStatsNames.h"

#include "ZRShare.h"

namespace {

// By protocol id (the address tables and the first 16 counters).
constexpr const char* kProtocols[16] = {
    "POP3 Sessions",  "IMAP Sessions",    "News Sessions",  "HTTP Sessions",     "Tunnel Sessions", "SMTP Sessions",
    "LDAP Sessions",  nullptr,            "Retrievals Tried", "Retrievals Done", "Deliveries Tried",
    "Deliveries Done", nullptr,           nullptr,          nullptr,             "Unused",
};

// By resource kind (ZRShareKind).
constexpr const char* kKinds[] = {
    "Basic Threads", "Mutexes",         "Events",          "Semaphores", "Files",       "Threads",           "Socket Accept",
    "Sockets",       "Thread Managers", "Threads Managed", "Directories", "Critical Sections", "Socket Connect",
};
constexpr int32_t kKindCount = int32_t(sizeof kKinds / sizeof kKinds[0]);

constexpr struct {
  int32_t base;
  const char* owner;
} kFamilies[] = {{ZR_SHARE_FAMILY_SMTP, "SMTP Service"},
                 {ZR_SHARE_FAMILY_POP3, "POP3 Service"},
                 {ZR_SHARE_FAMILY_GUI, "Desktop Programs"}};

std::string Beside(const std::string& readable, const char* id) {
  if (readable.empty()) return id;
  return readable + " (" + id + ")";
}

std::string ProtocolTitle(int32_t id) { return id >= 0 && id < 16 && kProtocols[id] ? kProtocols[id] : ""; }

}  // namespace

std::string ZRStatsCounterName(int32_t id) {
  for (const auto& family : kFamilies) {
    int32_t kind = id - family.base;
    if (kind >= 0 && kind < kKindCount) return Beside(std::string(kKinds[kind]) + " - " + family.owner, ZRShareGetLabel(id));
  }
  return Beside(ProtocolTitle(id), ZRShareGetLabel(id));
}

std::string ZRStatsProtocolName(int32_t table) { return Beside(ProtocolTitle(table), ZRShareGetProtocol(table)); }
