// Route and address changes of the machine, and the echo and neighbour
// look-ups the dynamic-DNS check uses.
//
// - RouteWatch: a NETLINK_ROUTE socket subscribed to IPv4 route and
//   address changes. Wait returns 1 when a change arrived (all queued
//   messages are read), 0 when the time-out ran out, -1 on an error, so a
//   caller polls and sees its own stop in between.
// - IcmpEcho: one echo request to an IPv4 address, through an ICMP
//   datagram ("ping") socket, or a raw socket when that is allowed; the
//   round trip in milliseconds, -1 without a reply in time, -2 when no
//   ICMP socket can be opened (neither ping_group_range nor CAP_NET_RAW).
// - NeighbourMac: the hardware address of an IPv4 neighbour from the
//   kernel's neighbour table (/proc/net/arp), "AA:BB:..." upper case;
//   false when the address is not there.
//
// Thread-safe: nothing is shared; each object is used by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

class ZR_EXPORT RouteWatch {
 public:
  RouteWatch();
  ~RouteWatch();
  RouteWatch(const RouteWatch&) = delete;
  RouteWatch& operator=(const RouteWatch&) = delete;

  bool IsOpen() const { return m_iSocket >= 0; }
  int Wait(int32_t timeoutMs);

 private:
  int m_iSocket = -1;
};

ZR_EXPORT int IcmpEcho(const std::string& address, int32_t timeoutMs, int sequence);
ZR_EXPORT bool IcmpAvailable();
ZR_EXPORT bool NeighbourMac(const std::string& address, std::string* mac);

}  // namespace zr::sys
