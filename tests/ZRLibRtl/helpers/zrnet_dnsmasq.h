// A dnsmasq serving the test zone on a loopback port, shared by the DNS
// tests and the sandbox helper.
//
// Zone: example.test has three exchangers (mx1 10, mx2 20, mx0 5) and the
// name server ns1.example.test (127.0.0.1); www.example.test 192.0.2.80
// (PTR back), alias.example.test a CNAME of www, box.example.test an MB
// record, pub.example.test 192.0.2.81 whose PTR name does not resolve,
// noemx.test an address but no exchanger, nullmx.test an address and a
// null MX ("0 ."), refused.invalid an address in a zone the server does not
// serve (its MX question is refused), localhost the exchanger localhost
// (dnsmasq answers names in lower case). The server answers for the whole
// .test zone itself: a name or type it does not hold gets NXDOMAIN or an
// empty answer, never a refusal.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZRDns.h"

extern char** environ;

namespace zrnet {

inline const char* kDnsmasq = "/usr/sbin/dnsmasq";

// A name in the wire form of DNS records, as dnsmasq's --dns-rr wants it.
inline std::string WireHex(const std::string& name) {
  static const char digits[] = "0123456789abcdef";
  std::string bytes;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    std::string label = name.substr(start, dot - start);
    if (!label.empty()) {
      bytes += char(label.size());
      bytes += label;
    }
    start = dot + 1;
  }
  bytes += '\0';
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

inline std::vector<std::string> DnsmasqArgs(int port) {
  return {kDnsmasq,
          // Debug mode: stays in the foreground and keeps its user and
          // groups (a user namespace refuses setgroups).
          "--no-daemon",
          "--conf-file=/dev/null",
          "--no-resolv",
          "--no-hosts",
          "--bind-interfaces",
          "--listen-address=127.0.0.1",
          "--port=" + std::to_string(port),
          "--pid-file=",
          "--mx-host=example.test,mx1.example.test,10",
          "--mx-host=example.test,mx2.example.test,20",
          "--mx-host=example.test,mx0.example.test,5",
          "--mx-host=localhost,LocalHost,10",
          "--host-record=ns1.example.test,127.0.0.1",
          "--host-record=www.example.test,192.0.2.80",
          "--host-record=pub.example.test,192.0.2.81",
          "--host-record=noemx.test,192.0.2.20",
          "--host-record=nullmx.test,192.0.2.21",
          "--dns-rr=nullmx.test,15,0000" + WireHex(""),
          "--host-record=refused.invalid,192.0.2.22",
          "--local=/test/",
          "--cname=alias.example.test,www.example.test",
          "--ptr-record=81.2.0.192.in-addr.arpa,gone.example.test",
          "--dns-rr=example.test,2," + WireHex("ns1.example.test"),
          "--dns-rr=box.example.test,7," + WireHex("mail.example.test")};
}

// Starts dnsmasq; -1 when it could not be started.
inline pid_t StartDnsmasq(int port) {
  std::vector<std::string> args = DnsmasqArgs(port);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kDnsmasq, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits until the server answers (true) or has died / 5 s passed (false).
inline bool WaitDnsReady(pid_t pid, int port) {
  std::vector<zr::sys::DnsServer> servers{{htonl(INADDR_LOOPBACK), uint16_t(port)}};
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::vector<zr::sys::DnsRecord> answers;
    if (zr::sys::DnsQuery("www.example.test", zr::sys::kDnsTypeA, servers, &answers)) return true;
    struct timespec pause {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

inline void StopDnsmasq(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A loopback port free for both UDP and TCP at the moment of asking.
inline int FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(udp);
      continue;
    }
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(tcp);
    close(udp);
    if (ok) return ntohs(a.sin_port);
  }
  return -1;
}

}  // namespace zrnet
