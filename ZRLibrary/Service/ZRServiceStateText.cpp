// A service's state in the pages' words (see ZRServiceStateText.h).
#include "ZRServiceStateText.h"

#include "ZREventLog.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

std::string ZRServiceStateText::Of(const char* name, bool self) {
  using zr::sys::ServiceManager;
  auto manager = ServiceManager::Open(ServiceManager::BackendFor(name), false);
  zr::sys::ServiceStatus status;
  if (!manager || !manager->Query(name, status)) {
    uint32_t code = zr::sys::LastError();
    if (code == zr::sys::kErrorServiceDoesNotExist)
      return self ? "running, not as an installed service" : "not installed as a service";
    return "unknown (" + zr::sys::ErrorText(code) + ")";
  }
  switch (status.state) {
    case zr::sys::kServiceStopped: return kStopped;
    case zr::sys::kServiceStartPending: return "starting";
    case zr::sys::kServiceStopPending: return "stopping";
    case zr::sys::kServiceRunning: return kRunning;
    case zr::sys::kServiceContinuePending: return "resuming";
    case zr::sys::kServicePausePending: return "pausing";
    case zr::sys::kServicePaused: return "paused";
    default: return "unknown (state " + std::to_string(status.state) + ")";
  }
}
