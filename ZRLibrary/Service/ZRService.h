// ZRService: turns a console program into a service.
//
// A service program derives one class from ZRService and builds one instance
// of it (the process-wide singleton, Instance()). From its command line it
// calls Install, Remove, Start, Stop, Pause or Continue, which talk to the
// service manager (systemd or our local one, ZRServiceManager.h); with no
// switch it calls Launch, which runs the service body in the foreground:
//
//   Launch -> single-instance lock -> MainEntry -> control handler registered
//   -> START_PENDING -> stop event -> OverridableRun -> RUNNING -> wait on
//   the stop event, TimeOutLoopBack every 10 s -> (stop control)
//   STOP_PENDING, StopRun -> RunEnd -> Cleanup -> STOPPED
//
// RUNNING (READY=1 under systemd) means the start has succeeded: a body
// whose start takes steps of its own reports it itself (ReportStarted) as
// soon as it serves, before whatever it still does in OverridableRun;
// for any other body Run reports it once OverridableRun has returned.
// START_PENDING's wait hint (StartWaitHintMs) covers the whole start. A
// start that fails (the body calls FailRun, or stops) never reports
// RUNNING: the status goes from START_PENDING to STOPPED with the exit
// code, so a command-line Start, systemd and the package's scripts see
// the failure.
//
// One instance per service: a second Launch or console run of the same
// service logs, writes the failure event and returns 1. A body that
// cannot serve calls FailRun and stops: the run then ends with that code. SIGTERM and SIGINT
// are the stop control, SIGUSR1 pause, SIGUSR2 continue, SIGHUP parameter
// change; they reach ControlEntry on the control thread. A stop that
// arrives while the service is still starting is kept and ends the run as
// soon as it begins. The command-line operations wait for the state they
// ask for at most 120 s (SetIntervals), then report their failure event.
// Each status report is written to the service's status file and, under
// systemd, sent as a notification (READY=1, STOPPING=1, STATUS=...). The
// console form StartRun() runs the same body without status reports; the
// stop control still ends it.
//
// Events go to the event log (ZREventLog.h) with the ids below and three
// strings: the source, "Error: <code>" and a text. With the no-SCM flag set
// nothing is reported and no event is written.
//
// Thread-safety: MainEntry and Run run on the service thread, ControlEntry on
// the control thread; they share the status record (locked) and the stop
// event. The command-line operations are for one thread. Failures are
// events and false results; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZRKernelObjects.h"
#include "ZRObject.h"
#include "ZRServiceHost.h"
#include "ZRString.h"
#include "ZRW3CRecord.h"

namespace zr::sys {
class ServiceManager;
}

class ZRService : public ZRObject {
 public:
  // Event ids (the texts are in the event log's message table).
  static constexpr uint32_t kEventRunning = 0x40020002;
  static constexpr uint32_t kEventStopped = 0x40020003;
  static constexpr uint32_t kEventRemoved = 0x40020005;
  static constexpr uint32_t kEventPaused = 0x4002000F;
  static constexpr uint32_t kEventShutdownRequest = 0x40020011;
  static constexpr uint32_t kEventStartPending = 0x40020012;
  static constexpr uint32_t kEventPausePending = 0x40020013;
  static constexpr uint32_t kEventContinuePending = 0x40020014;
  static constexpr uint32_t kEventStopPending = 0x40020015;
  static constexpr uint32_t kEventStopRequest = 0x40020016;
  static constexpr uint32_t kEventPauseRequest = 0x40020017;
  static constexpr uint32_t kEventContinueRequest = 0x40020018;
  static constexpr uint32_t kEventFailure = 0xC0020001;
  static constexpr uint32_t kEventNoProgramPath = 0xC0020006;
  static constexpr uint32_t kEventCreateFailed = 0xC0020007;
  static constexpr uint32_t kEventStopFailed = 0xC0020008;
  static constexpr uint32_t kEventDeleteFailed = 0xC0020009;
  static constexpr uint32_t kEventOpenServiceFailed = 0xC002000A;
  static constexpr uint32_t kEventPauseFailed = 0xC002000B;
  static constexpr uint32_t kEventContinueFailed = 0xC002000C;
  static constexpr uint32_t kEventStartFailed = 0xC002000D;
  static constexpr uint32_t kEventOpenManagerFailed = 0xC002000E;

  // Event types.
  static constexpr uint16_t kEventTypeError = 0x0001;
  static constexpr uint16_t kEventTypeWarning = 0x0002;
  static constexpr uint16_t kEventTypeInformation = 0x0004;

  // START_PENDING's wait hint for a start that takes no steps of its own.
  static constexpr uint32_t kStartWaitHintMs = 3000;

  ZRService(const char* name, const char* serviceName, const char* displayName, int noScm);
  ~ZRService() override;
  ZRService(const ZRService&) = delete;
  ZRService& operator=(const ZRService&) = delete;

  void Set(const char* name, const char* serviceName, const char* displayName, int noScm);

  // The service form in the foreground. Returns the process exit code: 0
  // after a clean stop, 1 when another instance runs or the start failed.
  int Launch();
  void MainEntry(int argc, char** argv);
  // Service form: status reports around Run().
  void StartRun(int argc, char** argv);
  // Console form: Run() without status reports. False when another
  // instance of the service runs or the run failed (FailRun).
  bool StartRun();
  void Run();
  void ControlEntry(uint32_t control);
  bool Report(uint32_t state, uint32_t exitCode, uint32_t waitHint);
  void ReportError(uint32_t code);

  // The command-line operations (true on success).
  bool Install(bool interactive, bool automatic);
  bool Remove();
  bool Start();
  bool Stop();
  bool Pause();
  bool Continue();

  static void RegisterEventLog();
  static void AddToMessageLog(uint16_t type, uint16_t category, uint32_t eventId,
                              uint32_t errorCode, const char* text);
  // "<system text> (0x<code>)" for LastError(), or "" when it is 0.
  static const char* GetLastErrorText(ZRString& text);
  // INI helpers: read, apply the minimum, write the effective value back.
  static const char* GetProfileValue(const char* file, const char* section, const char* key,
                                     const char* defaultValue, ZRString& value);
  static int GetProfileValue(const char* file, const char* section, const char* key,
                             int defaultValue);
  static int GetProfileValue(const char* file, const char* section, const char* key,
                             int defaultValue, int minimum);

  static ZRService* Instance();
  // The installation folder RegisterEventLog found ("" before it ran).
  static const char* InstallDirectory();

  // The body could not serve (no listener, unusable settings): the run
  // ends with the exit code (not 0) once it stops, and the service
  // manager hears of the failure (SERVICE_STOPPED with a service-specific
  // code).
  // why, when given, goes into the STOPPED report's reason, so a program
  // that started the service shows the service's own words.
  void FailRun(int exitCode, const std::string& why = std::string());

  const char* Name() const { return name_.Get() ? name_.Get() : ""; }
  const char* ServiceName() const { return serviceName_.Get() ? serviceName_.Get() : ""; }
  const char* DisplayName() const { return displayName_.Get() ? displayName_.Get() : ""; }
  uint32_t CurrentState() const;
  int ExitCode() const { return exitCode_; }

  // Intervals, for tests: the run loop's step (10000 ms), the command-line
  // operations' poll interval (1000 ms) and their bound (120000 ms).
  void SetIntervals(int runStepMs, int pollMs, int boundMs);

  // Registers the control handler (the first step of MainEntry): from then
  // on Report writes the status. False when the control thread cannot start.
  bool RegisterControlHandler();

 protected:
  virtual void StopRun();
  virtual void RunEnd();
  virtual void TimeOutLoopBack();
  virtual void OverridableRun();
  // How long the start may take (START_PENDING's wait hint, ms).
  virtual uint32_t StartWaitHintMs() const;

  // The start has succeeded: reports RUNNING, once, in the service form
  // only, and not after a stop request or FailRun. Called from
  // OverridableRun on the service thread; Run calls it again after
  // OverridableRun (then nothing happens).
  void ReportStarted();

  void Cleanup();

 private:
  // Report, or with again the current state (and its wait hint) once
  // more; with onlyFrom (not 0) nothing is reported unless the current
  // state is that one.
  bool DoReport(bool again, uint32_t state, uint32_t exitCode, uint32_t waitHint, uint32_t onlyFrom);
  bool CreateStopEvent();
  bool TakeInstanceLock();
  bool ControlAndWait(uint32_t control, uint32_t pendingState, uint32_t targetState,
                      uint32_t failEvent, const char* verb);
  std::unique_ptr<zr::sys::ServiceManager> OpenManager(bool forChanges);

  ZRString name_;
  ZRString serviceName_;
  ZRString displayName_;
  std::unique_ptr<zr::sys::ServiceHost> host_;  // the "status handle"
  bool statusRegistered_ = false;
  zr::sys::ServiceStatus status_;
  mutable std::mutex statusMutex_;
  int noScm_ = 0;
  zr::sys::Handle stopEvent_ = nullptr;
  bool stopRequested_ = false;  // under stopEventMutex_
  std::mutex stopEventMutex_;
  int exitCode_ = 0;
  int runStepMs_ = 10000;
  int pollMs_ = 1000;
  int boundMs_ = 120000;

 public:
  // The W3C record of the service's start and stop journal lines.
  ZRW3CRecord m_W3C;
};
