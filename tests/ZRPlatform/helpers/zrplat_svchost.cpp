// A minimal service on the bare service host, for the service-manager tests:
//   zrplat_svchost [service [ready-delay-ms]]   (service default: $ZRPLAT_SVC)
// Takes the instance lock (exit 1 when taken), reports START_PENDING, then
// RUNNING (accepting stop), and stops on the stop control. Each control it
// receives is appended to RunDir()/<service>.controls. $ZRPLAT_SVC_LINGER_MS
// keeps the process (and its instance lock) that long after it reported
// STOPPED, as a service finishing its threads does.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ZRServiceHost.h"
#include "ZRSys.h"

int main(int argc, char** argv) {
  const char* fromEnv = getenv("ZRPLAT_SVC");
  std::string name = argc > 1 ? argv[1] : (fromEnv ? fromEnv : "");
  if (name.empty()) return 2;
  int delayMs = argc > 2 ? atoi(argv[2]) : 0;
  zr::sys::ServiceHost host(name);
  if (!host.Lock()) return 1;
  std::atomic<bool> stop{false};
  std::string controls = zr::sys::JoinPath(zr::sys::RunDir(), name + ".controls");
  host.StartControlThread([&](uint32_t control) {
    if (FILE* f = fopen(controls.c_str(), "a")) {
      fprintf(f, "%u\n", control);
      fclose(f);
    }
    if (control == zr::sys::kServiceControlStop) stop = true;
  });
  zr::sys::ServiceStatus s;
  s.state = zr::sys::kServiceStartPending;
  zr::sys::WriteServiceStatus(name, s);
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  s.state = zr::sys::kServiceRunning;
  s.controlsAccepted = zr::sys::kServiceAcceptStop | zr::sys::kServiceAcceptShutdown;
  zr::sys::WriteServiceStatus(name, s);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.state = zr::sys::kServiceStopped;
  s.controlsAccepted = 0;
  zr::sys::WriteServiceStatus(name, s);
  const char* linger = getenv("ZRPLAT_SVC_LINGER_MS");
  if (linger) std::this_thread::sleep_for(std::chrono::milliseconds(atoi(linger)));
  return 0;
}
