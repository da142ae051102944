// Runs the lookups that go through the system's resolver inside a private
// network and mount namespace (started by the test under `unshare -r --net
// --mount`): loopback up, /etc/resolv.conf replaced by one naming a dnsmasq
// on 127.0.0.1:53, so nothing leaves the machine.
// usage: zrnet_sandbox <work folder>
// Writes <work folder>/results ("key=value" lines). Exit 77 when the
// sandbox could not be set up.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ZRRtlNet.h"
#include "zrnet_dnsmasq.h"

namespace {

bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq ifr {};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

bool ReplaceResolvConf(const std::string& work) {
  std::string path = work + "/resolv.conf";
  std::ofstream(path) << "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n";
  return mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

std::string Smtp(const char* domain, const char* dns1, const char* dns2) {
  char target[256];
  return ZRGetSmtpServer(domain, nullptr, target, sizeof(target), dns1, dns2);
}

std::string External(bool name, const char* host) {
  char target[256];
  bool ok = name ? ZRGetExternalName(host, target, sizeof(target))
                 : ZRGetExternalAddr(host, target, sizeof(target));
  return ok ? std::string(target) : "(false)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string work = argv[1];
  if (!LoopbackUp() || !ReplaceResolvConf(work)) return 77;
  pid_t dns = zrnet::StartDnsmasq(53);
  if (dns <= 0 || !zrnet::WaitDnsReady(dns, 53)) {
    zrnet::StopDnsmasq(dns);
    return 77;
  }
  std::ofstream out(work + "/results");
  out << "mx=" << Smtp("example.test", nullptr, nullptr) << "\n";
  out << "mx-dropped-server=" << Smtp("example.test", "no-such-server.test", "127.0.0.1") << "\n";
  out << "no-mx=" << Smtp("noemx.test", nullptr, nullptr) << "\n";
  out << "nothing=" << Smtp("nothing.test", nullptr, nullptr) << "\n";
  out << "null-mx=" << Smtp("nullmx.test", nullptr, nullptr) << "\n";
  out << "refused=" << Smtp("refused.invalid", nullptr, nullptr) << "\n";
  out << "ext-addr=" << External(false, "www.example.test") << "\n";
  out << "ext-name=" << External(true, "www.example.test") << "\n";
  out << "ext-name-unresolved=" << External(true, "pub.example.test") << "\n";
  out << "ext-no-dot=" << External(false, "localhost") << "\n";
  out << "ext-no-ns=" << External(false, "host.noemx.test") << "\n";
  out.close();
  zrnet::StopDnsmasq(dns);
  return 0;
}
