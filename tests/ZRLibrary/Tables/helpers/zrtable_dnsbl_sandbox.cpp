// Checks addresses against a DNS block list through the system's resolver,
// inside a private network and mount namespace (started by the test under
// `unshare -r --net --mount`): loopback up, /etc/resolv.conf replaced by one
// naming a dnsmasq on 127.0.0.1:53 that lists 192.0.2.99 in bl.test, so
// nothing leaves the machine.
// usage: zrtable_dnsbl_sandbox <work folder>
// Writes <work folder>/results ("key=value" lines). Exit 77 when the
// sandbox could not be set up.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "../../../ZRLibRtl/helpers/zrnet_dnsmasq.h"
#include "ZRDnsBL.h"
#include "ZRGlobalSmtp.h"
#include "ZRTableRegistry.h"
#include "ZRThreadDnsBLHandling.h"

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

pid_t StartListingDnsmasq() {
  std::vector<std::string> args = zrnet::DnsmasqArgs(53);
  args.push_back("--host-record=99.2.0.192.bl.test,127.0.0.2");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, zrnet::kDnsmasq, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::string Check(const char* address) {
  char report[64] = {};
  ZRGenericHandlerContext context;
  bool listed = ZRTableRegistry::Get<ZRDnsBL>().CheckAddress(&context, address, report, sizeof(report));
  return listed ? std::string("listed:") + report : "clean";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string work = argv[1];
  if (!LoopbackUp() || !ReplaceResolvConf(work)) return 77;
  pid_t dns = StartListingDnsmasq();
  if (dns <= 0 || !zrnet::WaitDnsReady(dns, 53)) {
    zrnet::StopDnsmasq(dns);
    return 77;
  }
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  smtp.m_DisableDnsBLTimeOut = 10;
  smtp.m_SmtpEnableDnsBlThreading = 1;
  smtp.m_SmtpDnsBlThreadCount = 2;
  ZRDnsBL& table = ZRTableRegistry::Get<ZRDnsBL>();
  ZRGenericHandlerContext context;
  table.Add(&context, {"bl.test", "R", "127.0.0.2", "0", "5", "N"}, false);

  std::ofstream out(work + "/results");
  // No handling thread yet: the synchronous form.
  out << "sync-99=" << Check("192.0.2.99") << "\n";
  out << "sync-98=" << Check("192.0.2.98") << "\n";
  auto pool = std::make_unique<ZRThreadDnsBLHandling>(0, "Sandbox", nullptr, false);
  pool->CreateRunning();
  for (int i = 0; i < 500 && pool->GetThreadCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  out << "threads=" << pool->GetThreadCount() << "\n";
  out << "threaded-99=" << Check("192.0.2.99") << "\n";
  out << "threaded-98=" << Check("192.0.2.98") << "\n";
  out.close();
  pool.reset();
  zrnet::StopDnsmasq(dns);
  return 0;
}
