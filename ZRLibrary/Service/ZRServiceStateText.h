// ZRServiceStateText: a service's state as the service manager answers it,
// in the words the administration pages of both web front ends show:
// "running", "stopped", "starting", "stopping", "resuming", "pausing",
// "paused", "not installed as a service" (no service record: a service
// may well run as a program of its own), "running, not as an installed
// service" (the service that asks about itself, without a record), or
// "unknown (<the manager's reason>)". A page never says "stopped" for a
// service it could not ask about.
//
// Thread-safe: each call opens the back-end that holds the service's
// installation (zr::sys::ServiceManager::BackendFor).
#pragma once

#include <string>

class ZRServiceStateText {
 public:
  static constexpr const char* kRunning = "running";
  static constexpr const char* kStopped = "stopped";

  // The state of the service name; self: the service that answers the
  // page asks about itself (it runs, whatever the manager knows).
  static std::string Of(const char* name, bool self);
};
