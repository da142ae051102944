// Network look-ups of the console (see ZRSmtpNetTools.h).
#include "ZRSmtpNetTools.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRSmtpTexts.h"
#include "ZRSmtpUtility.h"
#include "ZRSocketConnect.h"

namespace {

// The look-ups fill zeroed buffers of this size, so a buffer that still starts with a zero byte
// afterwards is taken as nothing found.
constexpr size_t kAnswerSize = 1024;

// The registries' whois servers, asked in turn when no server is given.
struct Registry {
  const char* server;
  const char* parameters;
};
// The order counts: Whois stops at the first entry whose query succeeds. "+" goes out as "+
// <address>", an empty parameter as the address alone.
constexpr Registry kRegistries[] = {
    {"whois.arin.net", "+"},
    {"whois.internic.net", ""},
    {"whois.apnic.net", ""},
    {"whois.ripe.net", ""},
};

// Returns a pointer into name, not a copy: "mail.example.com" gives "example.com", a name without
// a dot gives null.
const char* AfterFirstDot(const char* name) {
  const char* dot = strchr(name, '.');
  return dot ? dot + 1 : nullptr;
}

// A case-insensitive search.
size_t FindNoCase(const std::string& text, const char* what) {
  const char* found = strcasestr(text.c_str(), what);
  return found ? size_t(found - text.c_str()) : std::string::npos;
}

// The server's text, with control characters other than line ends and tabs
// shown as '?': a whois answer must not drive the administrator's terminal.
void PrintAnswer(const std::string& answer) {
  std::string shown = answer;
  for (char& c : shown) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative, count as
    // below 0x20 and turn accented or UTF-8 text into '?'.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7f) c = '?';
  }
  fwrite(shown.data(), 1, shown.size(), stdout);
}

}  // namespace

int ZRSmtpNetTools::ShowSmtpServer(const char* domain, const char* router) {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  char result[kAnswerSize] = {};
  ZRGetSmtpServer(domain, router, result, sizeof result, settings->m_DnsServer1.c_str(),
                  settings->m_DnsServer2.c_str());
  printf("Server: <%s>\n", result);
  if (*result) return 0;
  fprintf(stderr, "No SMTP server found for <%s>\n", domain);
  return 1;
}

int ZRSmtpNetTools::Hello() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  const char* domain = settings->m_LocalDomain.c_str();
  char greeting[kAnswerSize] = {};
  ZRSmtpUtility().Announce("HELO", domain, greeting, sizeof greeting);
  printf("%s\n", greeting);
  char external[288] = {};
  ZRGetExternalName(domain, external, 287);
  printf("External Name: %s\n", external);
  char address[kAnswerSize] = {};
  // A chain in which each step needs the one before: the server found for the parent domain is
  // asked for the domain's address, and that address gives the name printed last. An empty step
  // leaves the later buffers empty.
  if (const char* parent = AfterFirstDot(domain)) {
    char server[kAnswerSize] = {};
    ZRGetDnsInfo(parent, 2, nullptr, server, sizeof server);
    printf("Server Name: %s\n", server);
    if (*server) {
      ZRGetDnsInfo(domain, 1, server, address, sizeof address);
      printf("Address A: %s\n", address);
    }
  }
  char name[kAnswerSize] = {};
  if (*address) ZRGetFullHostName(address, name, sizeof name);
  printf("Name: %s\n", name);
  return 0;
}

bool ZRSmtpNetTools::WhoisQuery(const std::string& address, const std::string& server,
                                const std::string& parameters, int depth) {
  // Depths 0, 1 and 2 send a query and depth 3 ends here, so servers that refer to each other
  // cannot keep the recursion going.
  if (depth >= kWhoisMaxDepth || server.empty()) return false;
  std::string query = parameters.empty() ? address : parameters + " " + address;
  printf("\r\n# **** NIC Internet Server %s ****\r\n", server.c_str());
  fflush(stdout);
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  ZRSocketConnect connection;
  if (!connection.Connect(kWhoisPort, server.c_str(), false, settings->m_SmtpTimeOutWhoIsRecv,
                          settings->m_SmtpTimeOutWhoIsSend, ZRSocket::kRestrictNone))
    return false;
  std::string line = query + "\r\n";
  connection.WriteBlock(line.data(), int(line.size()));
  std::string answer;
  int reads = 0;
  char block[1024];
  while (answer.size() < size_t(kWhoisMaxAnswer)) {
    // The last read is cut to the space left, so the answer never passes kWhoisMaxAnswer: with
    // 8000 bytes held, room is 191 and not 1024.
    int room = int(std::min(sizeof block, size_t(kWhoisMaxAnswer) - answer.size()));
    int n = connection.ReadDirect(block, room);
    // Zero or less ends the reading, but what arrived before it is kept, printed and judged.
    if (n <= 0) break;
    ++reads;
    answer.append(block, size_t(n));
  }
  connection.CloseSocketConnect();
  printf("# %d Lines %d Bytes\r\n", reads, int(answer.size()));
  PrintAnswer(answer);
  fflush(stdout);
  std::string next = zrsmtp::WhoisReferral(answer);
  if (!next.empty()) {
    // The nested result is not used: a referral counts as success even when the server it names
    // gives nothing, and Whois then asks no further registry. The parameters stay with the first
    // server.
    WhoisQuery(address, next, "", depth + 1);
    return true;
  }
  // Without either marker the answer is still printed, but false sends Whois on to the next
  // registry.
  return FindNoCase(answer, "OrgName:") != std::string::npos || FindNoCase(answer, "OrgID:") != std::string::npos;
}

int ZRSmtpNetTools::Whois(const char* address, const char* server, const char* parameters) {
  std::string target = address ? address : "";
  // A server given by the caller is the only starting point; the registries are not tried when it
  // fails.
  if (server && *server) {
    if (WhoisQuery(target, server, parameters ? parameters : "", 0)) return 0;
  } else {
    for (const Registry& r : kRegistries) {
      if (WhoisQuery(target, r.server, r.parameters, 0)) return 0;
    }
  }
  fprintf(stderr, "No whois server gave an answer for <%s>\r\n", target.c_str());
  return 1;
}
