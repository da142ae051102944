// The consoles' host and DNS look-ups (see ZRConsoleLookups.h).
#include "ZRConsoleLookups.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZRHostInformation.h"
#include "ZRLibRtl.h"
#include "ZRLocalIdentity.h"

namespace {

constexpr size_t kAnswerSize = 1024;

const char* AfterFirstDot(const char* name) {
  const char* dot = strchr(name, '.');
  return dot ? dot + 1 : nullptr;
}

std::string DottedAddress(uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = networkOrder;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

namespace ZRConsoleLookups {

int Lookup(const char* server, const char* type, const char* item) {
  char result[kAnswerSize] = {};
  int kind = type ? atoi(type) : 0;
  const char* name = item ? item : "";
  ZRGetDnsInfoList(name, kind, server, result, sizeof result);
  printf("Server : <%s> Type <%d> Item <%s> = <%s>\r\n", server ? server : "", kind, name, result);
  if (*result) return 0;
  fprintf(stderr, "No answer of type %d for <%s>\r\n", kind, name);
  return 1;
}

int RealName(const char* host) {
  const char* domain = AfterFirstDot(host);
  if (!domain) {
    fprintf(stderr, "<%s> is no name within a domain\r\n", host);
    return 1;
  }
  char server[kAnswerSize] = {};
  ZRGetDnsInfo(domain, 2, nullptr, server, sizeof server);
  printf("Dns Server for\t: <%s> = <%s>\r\n", domain, server);
  char address[kAnswerSize] = {};
  ZRGetDnsInfo(host, 1, *server ? server : nullptr, address, sizeof address);
  printf("IP Address for\t: <%s> = <%s>\r\n", host, address);
  char real[kAnswerSize] = {};
  if (!*address || !ZRGetFullHostName(address, real, sizeof real) || !*real) {
    printf("Real Name Not Found\r\n");
    if (*address) return 0;
    fprintf(stderr, "No address found for <%s>\r\n", host);
    return 1;
  }
  printf("Real Name for\t: <%s> = <%s>\r\n", address, real);
  uint32_t found = 0;
  if (ZRGetHostByName4(real, &found, nullptr, 0, 0) && found)
    printf("Real Addr for\t: <%s> = <%s>\r\n", real, DottedAddress(found).c_str());
  else
    printf("Real Addr Not Found\r\n");
  return 0;
}

int HostName(const char* address) {
  char name[kAnswerSize] = {};
  if (!ZRGetFullHostName(address, name, sizeof name) || !*name) {
    fprintf(stderr, "No name found for <%s>\r\n", address);
    return 1;
  }
  printf("Host Name for : <%s> = <%s>\r\n", address, name);
  return 0;
}

int HostLocality(const char* host, bool reverse) {
  char address[INET_ADDRSTRLEN] = {};
  if (!ZRHostInformation::GetDottedAddress(host, address, sizeof address)) {
    printf("Host Name '%s' is [%s]\r\n", host, "0.0.0.0");
    fprintf(stderr, "No address found for '%s'\r\n", host);
    return 1;
  }
  printf("Host Name '%s' is [%s]\r\n", host, address);
  if (reverse) {
    char name[128] = {};
    uint32_t a = ZRInetAddr(address);
    ZRGetHostName(&a, name, sizeof name);
    printf("Host Name Found '%s'\r\n", name);
  }
  printf(ZRLocalIdentity::IsLocalHost(host) ? "Host %s is Local\r\n" : "Host %s is Not Local\r\n", host);
  printf(ZRLocalIdentity::IsLocalDomain(host) ? "Domain %s is Local\r\n" : "Domain %s is Not Local\r\n", host);
  return 0;
}

}  // namespace ZRConsoleLookups
