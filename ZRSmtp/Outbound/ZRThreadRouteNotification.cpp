// The route watcher (see ZRThreadRouteNotification.h).
#include "ZRThreadRouteNotification.h"

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRRouteWatch.h"
#include "ZRSmtpPass.h"

// Turns routing-table changes into a wake-up for the dynamic-DNS thread. The loop waits on the
// watch in short slices, sets m_EventDynDns in the shared settings for each reported change, and
// looks for the stop request between waits. It does no address check itself.
#define THRN_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRThreadRouteNotification", __VA_ARGS__)

namespace {
// Upper bound on how long a stop request goes unnoticed while no route changes.
constexpr int32_t kPollMs = 1000;
}

ZRThreadRouteNotification::ZRThreadRouteNotification(int identifier, const char*, ZRThreadManager* manager,
                                                     bool autoDelete)
    : ZRThread(manager, autoDelete), m_iIdentifier(identifier) {}

ZRThreadRouteNotification::~ZRThreadRouteNotification() {
  THRN_LOG("THRN: Terminating Route Notification Thread...");
}

uint32_t ZRThreadRouteNotification::OverridableExecution() {
  ZRGlobalSmtp& s = *ZRGlobalSmtp::GetInstance();
  zr::sys::RouteWatch watch;
  if (!watch.IsOpen()) {
    THRN_LOG("THRN: Unable to Create Notification Handle");
    return 0;
  }
  THRN_LOG("THRN: Route Notification Thread Sleeping...");
  while (!zrsmtp::Stopping(*this)) {
    int changed = watch.Wait(kPollMs);
    // A negative result ends the thread, so this loop sets no further event; zero is only an
    // expired wait.
    if (changed < 0) {
      THRN_LOG("THRN: NotifyRouteChange error <%d> - Returning", errno);
      return 0;
    }
    if (changed == 0) continue;
    THRN_LOG("THRN: Routing Table Changed - Setting Event for Dyndns");
    s.m_EventDynDns.Set("ZRThreadRouteNotification", __LINE__);
    THRN_LOG("THRN: Route Notification Thread Sleeping...");
  }
  return 0;
}
