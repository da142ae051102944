// A stand-in for a service of the suite, for the service-control tests:
// its service name is its own file name up to a '-' (a link named
// "ZRSmtp" or "ZRSmtp-stuck" to this program). It reports START_PENDING,
// then RUNNING after $ZR_STANDIN_START_MS (default 0) accepting the stop
// control, and stops on it; named "...-stuck" it never leaves START_PENDING.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ZRServiceHost.h"

int main(int, char** argv) {
  std::string self = argv[0];
  self = self.substr(self.rfind('/') + 1);
  size_t dash = self.find('-');
  std::string name = self.substr(0, dash);
  bool stuck = dash != std::string::npos && self.substr(dash + 1) == "stuck";
  const char* delay = getenv("ZR_STANDIN_START_MS");
  zr::sys::ServiceHost host(name);
  if (!host.Lock()) return 1;
  std::atomic<bool> stop{false};
  host.StartControlThread([&](uint32_t control) {
    if (control == zr::sys::kServiceControlStop) stop = true;
  });
  zr::sys::ServiceStatus status;
  status.state = zr::sys::kServiceStartPending;
  zr::sys::WriteServiceStatus(name, status);
  if (stuck)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(delay ? atoi(delay) : 0));
  status.state = zr::sys::kServiceRunning;
  status.controlsAccepted = zr::sys::kServiceAcceptStop | zr::sys::kServiceAcceptShutdown;
  zr::sys::WriteServiceStatus(name, status);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  status.state = zr::sys::kServiceStopped;
  status.controlsAccepted = 0;
  zr::sys::WriteServiceStatus(name, status);
  return 0;
}
