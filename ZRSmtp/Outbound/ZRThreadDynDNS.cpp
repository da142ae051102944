// The dynamic-DNS thread (see ZRThreadDynDNS.h).
#include "ZRThreadDynDNS.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRRouteWatch.h"
#include "ZRSaslBase64.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpPass.h"
#include "ZRSocketConnect.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

#define DDNS_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRThreadDynDNS", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr int32_t kFirstWaitMs = 60000;
constexpr int32_t kRetryWaitMs = 120000;
constexpr int kTimeOut = 60;
constexpr int kEchoCount = 5;
constexpr int32_t kEchoTimeOutMs = 1000;

// Table columns.
constexpr int32_t kAccount = 1, kPassword = 2, kHost = 3, kPort = 4, kCommand = 5, kForce = 6, kLastRefresh = 7,
                  kInactive = 8, kDebug = 9;

std::string TimeText(int64_t t) {
  time_t value = time_t(t);
  struct tm local {};
  localtime_r(&value, &local);
  char text[64] = {};
  strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
  return text;
}

std::string Chomp(const char* buffer, int length) {
  std::string line(buffer, size_t(length > 0 ? length : 0));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

bool IsPrivate(const std::string& address) { return ZRCheckPrivateNetworkA(address.c_str()); }

// An HTTP/1.0 GET; every line of the answer (header, empty line, body).
bool HttpGet(const std::string& host, int port, const std::string& request, std::vector<std::string>* lines) {
  ZRSocketConnect socket;
  if (!socket.Connect(port, host.c_str(), false, kTimeOut, kTimeOut, 0)) return false;
  if (ZRGlobalPop3::GetInstance()->m_StrictCrlfOnHttp != 0) socket.SetInpDelimiters("\r\n");
  if (socket.WriteBlock(request.data(), int(request.size())) < 0) {
    socket.CloseSocketConnect();
    return false;
  }
  char buffer[4096];
  for (size_t count = 0; count < 10000; ++count) {
    int read = socket.ReadLine(buffer, sizeof buffer);
    if (read <= 0) break;
    lines->push_back(Chomp(buffer, read));
  }
  socket.CloseSocketConnect();
  return true;
}

}  // namespace

ZRThreadDynDNS::ZRThreadDynDNS(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier), m_Name(name && *name ? name : "Ova Application") {
  m_bIcmp = zr::sys::IcmpAvailable();
  if (m_bIcmp)
    DDNS_LOG("DDNS: ICMP Entries Loaded");
  else
    DDNS_LOG("DDNS: Unable to locate ICMP.DLL");
}

ZRThreadDynDNS::~ZRThreadDynDNS() { DDNS_LOG("DDNS: Terminating DynDns Thread..."); }

bool ZRThreadDynDNS::Stopping() const { return zrsmtp::Stopping(*this); }

void ZRThreadDynDNS::RequestStop() { Smtp().m_EventDynDns.Set("ZRThreadDynDNS", __LINE__); }

int ZRThreadDynDNS::HttpStatus(const std::string& line) {
  if (strncasecmp(line.c_str(), "HTTP/", 5) != 0) return 0;
  size_t blank = line.find(' ');
  if (blank == std::string::npos || line.size() < blank + 4) return 0;
  int code = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (!isdigit(static_cast<unsigned char>(line[i]))) return 0;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > blank + 4 && line[blank + 4] != ' ') return 0;
  return code;
}

uint32_t ZRThreadDynDNS::OverridableExecution() {
  ZRGlobalSmtp& s = Smtp();
  s.m_EventDynDns.Lock("ZRThreadDynDNS", __LINE__, kFirstWaitMs);
  while (!Stopping()) {
    RunPass();
    DDNS_LOG("DDNS: DynDNS Thread Sleeping...");
    int32_t wait = zrsmtp::SecondsToNextRun("DYNDNS", m_LastPass, s.m_DynDnsRefreshTime);
    if (!zrsmtp::WaitForPass(*this, s.m_EventDynDns, wait)) break;
  }
  return 0;
}

int ZRThreadDynDNS::RunPass() {
  ZRGlobalSmtp& s = Smtp();
  m_LastPass = zr::sys::Now();
  DDNS_LOG("DDNS: Running DynDNS Thread...");
  auto check = [&](std::string* address) {
    address->clear();
    switch (s.m_DynDnsCheckMethod) {
      case 2: return CheckIPUsingSmtp(s.m_LocalDomain, address);
      case 3: return CheckIPUsingPing(s.m_LocalDomain, address);
      default: return CheckIPUsingDynDns(s.m_LocalDomain, address);
    }
  };
  std::string address;
  int result = check(&address);
  if (result < 0 && !Stopping()) {
    // A second try after a pause; a route change (the event) ends it early.
    s.m_EventDynDns.Lock("ZRThreadDynDNS", __LINE__, kRetryWaitMs);
    if (Stopping()) return result;
    result = check(&address);
  }
  ZRGenericHandlerContext context;
  auto& table = ZRTableRegistry::Get<ZRDynDnsInfos>();
  bool published = false;
  int32_t count = table.GetCount(&context);
  for (int32_t i = 0; i < count && !Stopping(); ++i) {
    int64_t now = zr::sys::Now();
    int64_t last = table.GetTime(&context, i, kLastRefresh);
    int64_t forced = last + table.GetTime(&context, i, kForce);
    DDNS_LOG("DDNS: Entry %d - Current Time %s", i, TimeText(now).c_str());
    DDNS_LOG("DDNS: Entry %d - Last Time Refresh %s", i, TimeText(last).c_str());
    DDNS_LOG("DDNS: Entry %d - Forced Time Refresh %s", i, TimeText(forced).c_str());
    bool force = now > forced;
    if (force) DDNS_LOG("DDNS: Entry %d - Update to DynDNS must be forced", i);
    if (result != 0 && !force) continue;
    if (table.GetBool(&context, i, kInactive)) {
      DDNS_LOG("DDNS: Entry %d - Not Published (Inactive)", i);
      continue;
    }
    DDNS_LOG("DDNS: Entry %d - Publishing to DynDNS", i);
    if (Publish(i, address, table.Get(&context, i, kAccount), table.Get(&context, i, kPassword),
                table.Get(&context, i, kHost), table.GetInt(&context, i, kPort), table.Get(&context, i, kCommand),
                table.GetBool(&context, i, kDebug))) {
      table.SetTime(&context, i, kLastRefresh, now);
      published = true;
    }
  }
  // Unsaved, the refresh times only make the next pass publish again.
  if (published && !table.Save(&context)) DDNS_LOG("DDNS: Unable to Save %s", table.GetFilePath().c_str());
  return result;
}

namespace {

// The state the thread shows in the settings (what it found and was
// answered); a key that cannot be written is said in the log.
void NoteValue(const char* key, const char* value) {
  if (!ZRGlobalSmtp::GetInstance()->WriteValue(key, value)) DDNS_LOG("DDNS: Unable to Write Key %s", key);
}

}  // namespace

int ZRThreadDynDNS::GetExternalIPOfDomain(const std::string& domain, std::string* address) {
  char name[1025] = {};
  if (ZRGetExternalName(domain.c_str(), name, sizeof name)) {
    NoteValue("Dynamic IP Name", name);
    DDNS_LOG("DDNS: Host Name is <%s>", name);
  } else {
    DDNS_LOG("DDNS: Unable to Resolve Name %s", domain.c_str());
  }
  char found[64] = {};
  if (!ZRGetExternalAddr(domain.c_str(), found, sizeof found)) {
    DDNS_LOG("DDNS: Unable to Resolve Addr %s", domain.c_str());
    return -1;
  }
  *address = found;
  NoteValue("Dynamic IP Address", found);
  DDNS_LOG("DDNS: Host IP Address is <%s>", found);
  return IsPrivate(*address) ? -1 : 1;
}

int ZRThreadDynDNS::CheckIPUsingDynDns(const std::string& domain, std::string* address) {
  ZRGlobalSmtp& s = Smtp();
  int known = GetExternalIPOfDomain(domain, address);
  if (known != 1) return known;
  const std::string& host = s.m_DynDnsCheckIpHost;
  if (host.empty()) return -1;
  std::string request = "GET / HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + s.m_DynDnsCommand + "\r\n\r\n";
  std::vector<std::string> lines;
  if (!HttpGet(host, 80, request, &lines)) {
    DDNS_LOG("DDNS: Unable to connect to %s:%d", host.c_str(), 80);
    return -1;
  }
  bool body = false;
  for (const std::string& line : lines) {
    DDNS_LOG("DDNS: DynDNS Response <%s>", line.c_str());
    if (!body) {
      body = line.empty();
      continue;
    }
    const char* at = strcasestr(line.c_str(), s.m_DynDnsCheckIpString.c_str());
    if (!at || s.m_DynDnsCheckIpString.empty()) continue;
    std::string rest = at + s.m_DynDnsCheckIpString.size();
    size_t start = rest.find_first_not_of(" \t");
    rest = start == std::string::npos ? "" : rest.substr(start);
    size_t end = rest.find_first_not_of("0123456789.");
    std::string page = rest.substr(0, end);
    if (strcasecmp(page.c_str(), address->c_str()) == 0) {
      DDNS_LOG("DDNS: Host <%s = %s> Is OK", address->c_str(), page.c_str());
      return 1;
    }
    DDNS_LOG("DDNS: Host <%s # %s> Is NOK", address->c_str(), page.c_str());
    return 0;
  }
  return 0;
}

int ZRThreadDynDNS::CheckIPUsingSmtp(const std::string& domain, std::string* address) {
  ZRGlobalSmtp& s = Smtp();
  int known = GetExternalIPOfDomain(domain, address);
  if (known != 1) return known;
  ZRSocketConnect socket;
  if (!socket.Connect(s.m_Port, address->c_str(), false, kTimeOut, kTimeOut, 0)) return 0;
  char buffer[1024];
  auto reply = [&](std::string* line) {
    int read = 0;
    do {
      read = socket.ReadLine(buffer, sizeof buffer);
      if (read <= 0) return false;
      *line = Chomp(buffer, read);
    } while (line->size() > 3 && (*line)[3] == '-');
    return true;
  };
  auto send = [&](const std::string& text) { return socket.WriteBlock(text.data(), int(text.size())) >= 0; };
  std::string line;
  int result = 0;
  if (reply(&line) && send(s.m_DynDnsSmtpCommand + " IPADDRESS\r\n") && reply(&line)) {
    if (line.compare(0, 3, "250") != 0) {
      send("QUIT\r\n");
    } else {
      const char* ok = strcasestr(line.c_str(), "Ok ");
      if (ok && strncasecmp(ok + 3, address->c_str(), address->size()) == 0) {
        DDNS_LOG("DDNS: Host <%s> Is OK", address->c_str());
        result = 1;
      }
      send(s.m_DynDnsSmtpCommand + " QUIT\r\n");
    }
    reply(&line);
  }
  socket.CloseSocketConnect();
  return result;
}

int ZRThreadDynDNS::CheckIPUsingPing(const std::string& domain, std::string* address) {
  ZRGlobalSmtp& s = Smtp();
  int known = GetExternalIPOfDomain(domain, address);
  if (known != 1) return known;
  std::string mac;
  if (zr::sys::NeighbourMac(*address, &mac))
    NoteValue("MAC Address", mac.c_str());
  else
    DDNS_LOG("DDNS: Unable to find MAC Addr for %s - Length %ld - Status %08lX", address->c_str(), 0L, 0UL);
  if (!m_bIcmp) return -1;
  for (int i = 0; i < kEchoCount && !Stopping(); ++i) {
    int rtt = zr::sys::IcmpEcho(*address, kEchoTimeOutMs, i + 1);
    if (rtt == -2) {
      DDNS_LOG("DDNS: Unable to create ICMP handle");
      return -1;
    }
    if (rtt < 0) {
      DDNS_LOG("DDNS: Errors encountered while pinging host <%s>", address->c_str());
    } else {
      DDNS_LOG("DDNS: ICMP Echo=%ld, IP=<%s>, RTT=%ld ms, TTL=%d, Status=%ld", long(i), address->c_str(), long(rtt), 0,
               0L);
      if (uint32_t(rtt) <= s.m_DynDnsRoundTripTime) {
        DDNS_LOG("DDNS: Host <%s> Is OK", address->c_str());
        return 1;
      }
      DDNS_LOG("DDNS: RoundTripTime=%ld ms > %ld ms", long(rtt), long(s.m_DynDnsRoundTripTime));
    }
    if (i + 1 < kEchoCount && zr::sys::StopWait(1000)) break;
  }
  return 0;
}

bool ZRThreadDynDNS::Publish(int entry, const std::string& address, const std::string& account,
                             const std::string& password, const std::string& host, int port,
                             const std::string& command, bool debug) {
  ZRGlobalSmtp& s = Smtp();
  if (account.empty()) return false;
  if (address.empty() || IsPrivate(address)) {
    DDNS_LOG("DDNS: Entry %d Host IP Address <%s> Not Published (Local)", entry, address.c_str());
    return false;
  }
  std::string request = "GET /" + command + " HTTP/1.0\r\nHost: " + host +
                        "\r\nAuthorization: Basic " + ZRSaslBase64Encode(account + ":" + password) +
                        "\r\nUser-Agent: " + s.m_DynDnsCommand + "\r\n\r\n";
  std::vector<std::string> lines;
  if (!HttpGet(host, port, request, &lines)) {
    DDNS_LOG("DDNS: Entry %d Unable to connect to %s:%d", entry, host.c_str(), port);
    return false;
  }
  int status = lines.empty() ? 0 : HttpStatus(lines.front());
  bool body = false;
  bool answered = false;
  for (const std::string& line : lines) {
    if (debug) DDNS_LOG("DDNS: Entry %d DynDNS Response <%s>", entry, line.c_str());
    if (!body) {
      body = line.empty();
      continue;
    }
    if (!answered && !line.empty()) {
      size_t blank = line.find(' ');
      std::string text = blank == std::string::npos ? line : line.substr(blank + 1);
      NoteValue("Dynamic IP Response", text.c_str());
      answered = true;
    }
  }
  // Only a 2xx answer means the service took the update.
  if (status < 200 || status > 299) {
    DDNS_LOG("DDNS: Entry %d Not Published (HTTP Status %d)", entry, status);
    return false;
  }
  DDNS_LOG("DDNS: Entry %d Published", entry);
  return true;
}
