// Service control: the state of the two services, their start and stop
// with a bounded wait, the retriever's wake-up and the duration text.
//
// The services are reached through the back-end that holds their
// installation (ServiceManager::BackendFor), whatever this process's own
// rights: under systemd the package's polkit rule lets the suite's group
// start and stop the two units; with the local back-end a caller that may
// not signal a service gets the manager's refusal. A state still pending
// after the bound (120 s) is a failure, so a hung service never holds a
// request thread for ever. A failure leaves its reason in the thread's
// zr::sys::LastError() for the page that asked (the manager's code, or
// kErrorServiceRequestTimeout for a wait past the bound, or
// kErrorProcessAborted for a service that ended instead of running).
#include <chrono>
#include <string>
#include <thread>

#include "ZRGlobalSmtp.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRLibTrace.h"
#include "ZRRtlDate.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

namespace {

using zr::sys::ServiceManager;

void Log(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRLibDynServices", "%s", text); }

std::unique_ptr<ServiceManager> OpenManager(const char* name) {
  auto manager = ServiceManager::Open(ServiceManager::BackendFor(name), false);
  if (!manager) Log("DLL: OpenSCManager Error");
  return manager;
}

// The service's state, 0 when it cannot be read (logged).
uint32_t QueryState(ServiceManager& manager, const char* name) {
  zr::sys::ServiceStatus status;
  if (manager.Query(name, status)) return status.state;
  Log(zr::sys::LastError() == zr::sys::kErrorServiceDoesNotExist ? "DLL: OpenService Error"
                                                                  : "DLL: QueryServiceStatus Error");
  return 0;
}

// Polls while the state is pending, up to the bound; the last state read
// (0 past the bound or when it cannot be read, the reason in LastError).
uint32_t WaitWhile(ServiceManager& manager, const char* name, uint32_t pending) {
  const ZRLibDynServiceWait& wait = ZRLibDynServiceWaits();
  int64_t deadline = zr::sys::MonotonicMs() + wait.boundMs;
  uint32_t state = pending;
  while (state == pending) {
    if (zr::sys::MonotonicMs() >= deadline) {
      zr::sys::SetLastError(zr::sys::kErrorServiceRequestTimeout);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait.pollMs));
    zr::sys::ServiceStatus status;
    if (!manager.Query(name, status)) return 0;
    state = status.state;
  }
  return state;
}

// The result of a control that had to reach state: 1, or 0 with the
// reason kept for the page (the logs write over LastError).
int Reached(uint32_t state, uint32_t wanted, uint32_t otherwise) {
  if (state == wanted) return 1;
  zr::sys::SetLastError(state == 0 && zr::sys::LastError() != 0 ? zr::sys::LastError() : otherwise);
  return 0;
}

// Logs a refusal of the manager and keeps its code for the page.
int Refused(const char* line) {
  uint32_t code = zr::sys::LastError();
  Log(line);
  zr::sys::SetLastError(code);
  return 0;
}

int GetProtocolState(const char* name) {
  auto manager = OpenManager(name);
  if (!manager) return 0;
  return QueryState(*manager, name) == zr::sys::kServiceRunning ? 1 : 0;
}

int StartServiceAppl(const char* name) {
  auto manager = OpenManager(name);
  if (!manager) return 0;
  zr::sys::SetLastError(0);
  if (!manager->Start(name)) {
    return Refused(zr::sys::LastError() == zr::sys::kErrorServiceDoesNotExist ? "DLL: OpenService Error"
                                                                               : "DLL: StartService Error");
  }
  zr::sys::SetLastError(0);
  return Reached(WaitWhile(*manager, name, zr::sys::kServiceStartPending), zr::sys::kServiceRunning,
                 zr::sys::kErrorProcessAborted);
}

int StopServiceAppl(const char* name) {
  auto manager = OpenManager(name);
  if (!manager) return 0;
  zr::sys::SetLastError(0);
  if (!manager->Control(name, zr::sys::kServiceControlStop)) {
    return Refused(zr::sys::LastError() == zr::sys::kErrorServiceDoesNotExist ? "DLL: OpenService Error"
                                                                               : "DLL: ControlService Error");
  }
  zr::sys::SetLastError(0);
  return Reached(WaitWhile(*manager, name, zr::sys::kServiceStopPending), zr::sys::kServiceStopped,
                 zr::sys::kErrorServiceRequestTimeout);
}

}  // namespace

int GetSmtpState() {
  ZRLibDynEnter("GetSmtpState");
  return GetProtocolState("ZRSmtp");
}

int StartSmtp() {
  ZRLibDynEnter("StartSmtp");
  return StartServiceAppl("ZRSmtp");
}

int StopSmtp() {
  ZRLibDynEnter("StopSmtp");
  return StopServiceAppl("ZRSmtp");
}

int GetPop3State() {
  ZRLibDynEnter("GetPop3State");
  return GetProtocolState("ZRPop3");
}

int StartPop3() {
  ZRLibDynEnter("StartPop3");
  return StartServiceAppl("ZRPop3");
}

int StopPop3() {
  ZRLibDynEnter("StopPop3");
  return StopServiceAppl("ZRPop3");
}

int StartRetriever() {
  ZRLibDynEnter("StartRetriever");
  ZRGlobalSmtp::GetInstance()->m_EventRetriever.Set("StartRetriever", __LINE__);
  return 1;
}

int ConvertToDuration(long seconds, char* buffer, int capacity) {
  ZRLibDynEnter("ConvertToDuration");
  if (!buffer || capacity < 64) return 0;
  char text[64] = {};
  ZRConvertTimeToDuration(int64_t(seconds), text, sizeof text);
  return ZRLibDynPutText(buffer, capacity, text, capacity - 1);
}
