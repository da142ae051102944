// ZRThreadRouteNotification: sets "ZRSmtp - DynDns Event" whenever the
// machine's IPv4 routes or addresses change ("THRN: Routing Table Changed
// - Setting Event for Dyndns"), so the dynamic-DNS thread checks the public
// address at once. It listens on a NETLINK_ROUTE socket, polled once a
// second so the stop event ends it.
//
// One thread per program, started with the dynamic-DNS thread.
#pragma once

#include <cstdint>

#include "ZRThread.h"

class ZRThreadRouteNotification : public ZRThread {
 public:
  ZRThreadRouteNotification(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadRouteNotification() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}

 private:
  [[maybe_unused]] int m_iIdentifier = 0;
};
