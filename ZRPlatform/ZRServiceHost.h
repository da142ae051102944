// The service host: what a service program needs from Linux to behave as a
// service while its body runs in the foreground.
//
// - ServiceStatus and the status file: RunDir()/<service>.status holds the
//   last reported status as "key=value" lines (a failed run's reason
//   among them, so a program that started the service can say why). It is replaced atomically
//   (temporary file, rename), so a reader sees the old or the new record,
//   never half of one. The pid and the kernel start time identify the
//   process, so a stale file of a dead or recycled pid is recognised.
// - ServiceHost: one per service process. Lock() takes the single-instance
//   lock (flock on RunDir()/<service>.lock, held while the host lives; the
//   kernel drops it when the process dies). StartControlThread() blocks the
//   control signals in the calling thread and starts one thread waiting on
//   them with sigwaitinfo: SIGTERM and SIGINT become the stop control, SIGUSR1
//   pause, SIGUSR2 continue and SIGHUP parameter change. Call it before the
//   program starts other threads, so that they inherit the blocked mask and
//   a signal can only be taken by the control thread.
// - NotifyServiceManager: sd_notify by hand. When $NOTIFY_SOCKET names a
//   socket (a path, or "@name" for the abstract namespace), the message is
//   sent as one AF_UNIX datagram.
//
// Thread-safety: the free functions are thread-safe; a ServiceHost is used
// by the thread that owns it, its handler runs on the control thread.
// Failures: false, with the reason in LastError() (an errno value, or
// kErrorServiceAlreadyRunning when another process holds the lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "ZRExport.h"

namespace zr::sys {

// Service states, as the service control manager numbers them.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

// Controls a service may accept, and the control codes.
inline constexpr uint32_t kServiceAcceptStop = 0x1;
inline constexpr uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr uint32_t kServiceAcceptShutdown = 0x4;
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;
inline constexpr uint32_t kServiceControlParamChange = 6;

// Errors of the service layer, with the service manager's numbers.
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceExists = 1073;

// The last status a service reported.
struct ServiceStatus {
  uint32_t state = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceExitCode = 0;
  pid_t pid = 0;
  uint64_t startTime = 0;  // the process's start time in clock ticks since boot
  std::string exe;         // the process's executable
  uint64_t sequence = 0;   // grows with every report of one process
  // Why the run failed, in the service's own words (the STOPPED report of a
  // run that could not start); empty otherwise. One line of at most
  // kServiceReasonMax characters in the file, control characters as '?'.
  std::string reason;
};
inline constexpr size_t kServiceReasonMax = 1024;

// "SERVICE_RUNNING" and friends ("SERVICE_UNKNOWN" for other values).
ZR_EXPORT const char* ServiceStateName(uint32_t state);

// RunDir()/<service>.status, .lock.
ZR_EXPORT std::string ServiceStatusPath(const std::string& service);
ZR_EXPORT std::string ServiceLockPath(const std::string& service);

// True when the service name can name files and units: 1 to 64 characters
// of letters, digits, '-', '_' and '.', not starting with '.'.
ZR_EXPORT bool ServiceNameOk(const std::string& service);

// The kernel start time of a process (field 22 of /proc/<pid>/stat), 0 when
// the process does not exist or has exited (a zombie that nobody reaped).
ZR_EXPORT uint64_t ProcessStartTime(pid_t pid);
// The executable of a process ("" when unknown).
ZR_EXPORT std::string ProcessExecutable(pid_t pid);
// True when pid is alive and still the process that the status describes
// (same start time and executable).
ZR_EXPORT bool ServiceProcessAlive(const ServiceStatus& status);

// Writes the status atomically. Fills pid, startTime and exe of the calling
// process when they are 0/empty, and stamps the next sequence number.
ZR_EXPORT bool WriteServiceStatus(const std::string& service, const ServiceStatus& status);
// Reads the status file; false when it is missing or unreadable.
ZR_EXPORT bool ReadServiceStatus(const std::string& service, ServiceStatus& status);

// Status files and local service records are "key=value" lines: hands each
// line's key and value to take, skipping lines without '='.
ZR_EXPORT void ForEachRecordLine(const std::string& text,
                                 const std::function<void(const std::string&, const std::string&)>& take);

// Sends one notification to the service manager when $NOTIFY_SOCKET is set.
// True when sent or when there is no socket to send to.
ZR_EXPORT bool NotifyServiceManager(const std::string& message);

class ZR_EXPORT ServiceHost {
 public:
  using ControlHandler = std::function<void(uint32_t control)>;

  explicit ServiceHost(std::string service);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Takes the single-instance lock without waiting.
  bool Lock();
  bool Locked() const { return lockFd_ >= 0; }

  // Blocks the control signals in the calling thread and starts the
  // control thread. The signals stay blocked after the thread ended, so a
  // late stop request while the process winds down is dropped instead of
  // killing it half-way.
  bool StartControlThread(ControlHandler handler);
  // Ends the control thread and joins it; safe to call twice.
  void StopControlThread();

  const std::string& Service() const { return service_; }

  // The control a signal stands for (0 when none).
  static uint32_t ControlForSignal(int signo);

  // Blocks (or unblocks) the control signals in the calling thread, and so
  // in the threads it starts afterwards: a program that starts threads
  // before it knows whether it runs as a service blocks them first, and
  // unblocks them in its main thread when it turns out not to be one.
  static bool BlockControlSignals(bool block);

 private:
  void ControlLoop();

  std::string service_;
  int lockFd_ = -1;
  ControlHandler handler_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zr::sys
