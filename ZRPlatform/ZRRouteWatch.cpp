// Route changes, ICMP echo and the neighbour table (see ZRRouteWatch.h).
#include "ZRRouteWatch.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace zr::sys {

RouteWatch::RouteWatch() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return;
  }
  m_iSocket = fd;
}

RouteWatch::~RouteWatch() {
  if (m_iSocket >= 0) close(m_iSocket);
}

int RouteWatch::Wait(int32_t timeoutMs) {
  if (m_iSocket < 0) return -1;
  pollfd p{m_iSocket, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  char buffer[8192];
  bool changed = false;
  for (;;) {
    ssize_t n = recv(m_iSocket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
      switch (h->nlmsg_type) {
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
        case RTM_NEWADDR:
        case RTM_DELADDR:
          changed = true;
          break;
        default:
          break;
      }
    }
  }
  return changed ? 1 : 0;
}

namespace {

uint16_t Checksum(const unsigned char* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
  if (length & 1) sum += uint32_t(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(uint16_t(~sum));
}

// A ping socket, else a raw one; raw is set for the latter (its replies
// carry the IP header).
int OpenIcmp(bool* raw) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  *raw = false;
  if (fd >= 0) return fd;
  fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  *raw = fd >= 0;
  return fd;
}

}  // namespace

bool IcmpAvailable() {
  bool raw = false;
  int fd = OpenIcmp(&raw);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int IcmpEcho(const std::string& address, int32_t timeoutMs, int sequence) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return -1;
  bool raw = false;
  int fd = OpenIcmp(&raw);
  if (fd < 0) return -2;
  unsigned char packet[8 + 32] = {};
  packet[0] = ICMP_ECHO;
  uint16_t id = uint16_t(getpid() & 0xffff);
  packet[4] = uint8_t(id >> 8);
  packet[5] = uint8_t(id);
  packet[6] = uint8_t(sequence >> 8);
  packet[7] = uint8_t(sequence);
  for (size_t i = 0; i < 32; ++i) packet[8 + i] = uint8_t(' ' + i % ('}' - ' ' + 1));
  uint16_t sum = Checksum(packet, sizeof packet);
  memcpy(packet + 2, &sum, 2);
  auto start = std::chrono::steady_clock::now();
  if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
    close(fd);
    return -1;
  }
  int result = -1;
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    int32_t left = timeoutMs - int32_t(elapsed.count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    unsigned char reply[8219];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    size_t offset = raw ? size_t((reply[0] & 0x0f) * 4) : 0;
    if (size_t(n) < offset + 8 || from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
    if (reply[offset] != ICMP_ECHOREPLY) continue;
    int seq = reply[offset + 6] << 8 | reply[offset + 7];
    if (seq != (sequence & 0xffff)) continue;
    result = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                     .count());
    break;
  }
  close(fd);
  return result;
}

bool NeighbourMac(const std::string& address, std::string* mac) {
  std::ifstream in("/proc/net/arp");
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ip, type, flags, hw;
    fields >> ip >> type >> flags >> hw;
    if (ip != address || hw.empty() || hw == "00:00:00:00:00:00") continue;
    for (char& c : hw) c = char(toupper(static_cast<unsigned char>(c)));
    if (mac) *mac = hw;
    return true;
  }
  return false;
}

}  // namespace zr::sys
