// ZRService: the service shell (see ZRService.h).
#include "ZRService.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZREventSource.h"
#include "ZRIni.h"
#include "ZRLibTrace.h"
#include "ZRRegistry.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

using namespace zr::sys;

namespace {

ZRService* g_instance = nullptr;
std::atomic<uint32_t> g_checkPoint{0};

constexpr size_t kMaxProgramPath = 511;

// What a control does: its event (0: none), its log line and whether it
// stops the service; every other control reports the current state again.
struct ControlRow {
  uint32_t control;
  uint32_t eventId;
  const char* logLine;
  bool stops;
};

constexpr ControlRow kControls[] = {
    {kServiceControlStop, ZRService::kEventStopRequest, "SVC: Service Stops", true},
    {kServiceControlShutdown, ZRService::kEventShutdownRequest,
     "SVC: Service Stops due to System Shutdown", true},
    {kServiceControlPause, ZRService::kEventPauseRequest, "SVC: Service Pause Not Implemented", false},
    {kServiceControlContinue, ZRService::kEventContinueRequest,
     "SVC: Service Continue Not Implemented", false},
    {kServiceControlInterrogate, 0, "SVC: Service Interrogate Not Implemented", false},
    {kServiceControlParamChange, 0, "SVC: Service Parameter Change Not Implemented", false},
};

// The information event each reported state writes.
uint32_t StateEvent(uint32_t state) {
  switch (state) {
    case kServiceStopped: return ZRService::kEventStopped;
    case kServiceStartPending: return ZRService::kEventStartPending;
    case kServiceStopPending: return ZRService::kEventStopPending;
    case kServiceRunning: return ZRService::kEventRunning;
    case kServiceContinuePending: return ZRService::kEventContinuePending;
    case kServicePausePending: return ZRService::kEventPausePending;
    case kServicePaused: return ZRService::kEventPaused;
  }
  return 0;
}

// The notification systemd gets for a status report.
std::string NotifyMessage(const ServiceStatus& s) {
  std::string m;
  if (s.state == kServiceRunning) m += "READY=1\n";
  if (s.state == kServiceStopPending) m += "STOPPING=1\n";
  m += std::string("STATUS=") + ServiceStateName(s.state) + "\n";
  bool pending = s.state == kServiceStartPending || s.state == kServiceStopPending ||
                 s.state == kServicePausePending || s.state == kServiceContinuePending;
  if (pending && s.waitHint > 0)
    m += "EXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t(s.waitHint) * 1000) + "\n";
  return m;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ErrorWithCode(uint32_t code) {
  ZRString text;
  SetLastError(code);
  return ZRService::GetLastErrorText(text);
}

}  // namespace

// --- construction ------------------------------------------------------------------------

ZRService::ZRService(const char* name, const char* serviceName, const char* displayName,
                     int noScm) {
  memset(&m_W3C, 0, sizeof(m_W3C));
  Set(name, serviceName, displayName, noScm);
  g_instance = this;
}

ZRService::~ZRService() {
  if (host_) host_->StopControlThread();
  Cleanup();
  if (g_instance == this) g_instance = nullptr;
  ZREventSource::Forget(this);
}

void ZRService::Set(const char* name, const char* serviceName, const char* displayName,
                    int noScm) {
  name_.Set(name ? name : "");
  serviceName_.Set(serviceName ? serviceName : "");
  displayName_.Set(displayName ? displayName : "");
  noScm_ = noScm;
  ZREventSource::Name(this, Name(), ServiceName(), noScm != 0);
}

ZRService* ZRService::Instance() { return g_instance; }

const char* ZRService::InstallDirectory() { return ZREventSource::InstallDirectory(); }

uint32_t ZRService::CurrentState() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_.state;
}

void ZRService::SetIntervals(int runStepMs, int pollMs, int boundMs) {
  runStepMs_ = runStepMs;
  pollMs_ = pollMs;
  boundMs_ = boundMs;
}

// --- the service body ------------------------------------------------------------------

bool ZRService::TakeInstanceLock() {
  if (!host_) host_ = std::make_unique<ServiceHost>(ServiceName());
  if (host_->Lock()) return true;
  uint32_t err = LastError();
  std::string text = ErrorWithCode(err);
  if (err == kErrorServiceAlreadyRunning)
    WriteLogDll(__FILE__, __LINE__, "ZRService::Launch", "Service %s is already running", ServiceName());
  else
    WriteLogDll(__FILE__, __LINE__, "ZRService::Launch", "Service %s cannot lock its instance - %s",
                ServiceName(), text.c_str());
  AddToMessageLog(kEventTypeError, 0, kEventFailure, err, text.c_str());
  exitCode_ = 1;
  return false;
}

int ZRService::Launch() {
  exitCode_ = 0;
  if (!TakeInstanceLock()) return 1;
  // The dispatcher hands the service its own name as the only argument.
  std::string arg0 = ServiceName();
  char* argv[] = {arg0.data(), nullptr};
  MainEntry(1, argv);
  host_->StopControlThread();
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (status_.win32ExitCode != 0 || status_.serviceExitCode != 0) exitCode_ = 1;
  }
  return exitCode_;
}

bool ZRService::RegisterControlHandler() {
  if (!host_) host_ = std::make_unique<ServiceHost>(ServiceName());
  if (!host_->StartControlThread([this](uint32_t control) { ControlEntry(control); })) return false;
  statusRegistered_ = true;
  return true;
}

void ZRService::MainEntry(int argc, char** argv) {
  if (!RegisterControlHandler()) {
    ReportError(LastError());
    exitCode_ = 1;
    return;
  }
  {
    // A new run: no exit code, and no reason of an earlier failed one.
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.serviceExitCode = 0;
    status_.reason.clear();
  }
  uint32_t code = 0;
  if (Report(kServiceStartPending, 0, StartWaitHintMs())) {
    StartRun(argc, argv);
  } else {
    code = LastError();
  }
  if (code == 0 && exitCode_ != 0) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.serviceExitCode = uint32_t(exitCode_);
    code = kErrorServiceSpecificError;
  }
  ReportError(code);
}

void ZRService::StartRun(int /*argc*/, char** /*argv*/) {
  // RUNNING comes from the run itself, once its start has succeeded
  // (ReportStarted): a start that fails goes from START_PENDING to STOPPED.
  if (Report(kServiceStartPending, 0, StartWaitHintMs()) && CreateStopEvent()) Run();
  Cleanup();
}

bool ZRService::StartRun() {
  exitCode_ = 0;
  if (!TakeInstanceLock()) return false;
  // The stop control still ends a console run; nothing is reported.
  if (!host_->StartControlThread([this](uint32_t control) { ControlEntry(control); })) return false;
  if (CreateStopEvent()) Run();
  Cleanup();
  host_->StopControlThread();
  return exitCode_ == 0;
}

void ZRService::FailRun(int exitCode, const std::string& why) {
  exitCode_ = exitCode != 0 ? exitCode : 1;
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.reason = why;
}

void ZRService::ReportStarted() {
  // (A console run has no status: nothing is reported there.)
  if (exitCode_ != 0) return;
  {
    std::lock_guard<std::mutex> lock(stopEventMutex_);
    if (stopRequested_) return;
  }
  // Only from START_PENDING: once, and never over the STOP_PENDING of a
  // stop control that came meanwhile.
  DoReport(false, kServiceRunning, 0, 0, kServiceStartPending);
}

uint32_t ZRService::StartWaitHintMs() const { return kStartWaitHintMs; }

bool ZRService::CreateStopEvent() {
  std::lock_guard<std::mutex> lock(stopEventMutex_);
  // A stop signalled while the service was still starting is kept: the
  // event starts set and the run ends at once.
  if (!stopEvent_) stopEvent_ = CreateEvent(nullptr, true, stopRequested_, nullptr);
  return stopEvent_ != nullptr;
}

void ZRService::Run() {
  OverridableRun();
  // For a body that does not say itself when its start has succeeded.
  ReportStarted();
  Handle event;
  {
    std::lock_guard<std::mutex> lock(stopEventMutex_);
    event = stopEvent_;
  }
  while (event && WaitForSingleObject(event, runStepMs_) == kWaitTimeout) TimeOutLoopBack();
  RunEnd();
}

void ZRService::Cleanup() {
  std::lock_guard<std::mutex> lock(stopEventMutex_);
  if (stopEvent_) CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
}

void ZRService::StopRun() {
  std::lock_guard<std::mutex> lock(stopEventMutex_);
  stopRequested_ = true;
  if (stopEvent_) SetEvent(stopEvent_);
}

void ZRService::RunEnd() { WriteLogDll(__FILE__, __LINE__, "ZRService::RunEnd", "SVC: End Of Service"); }

void ZRService::TimeOutLoopBack() {}

void ZRService::OverridableRun() {}

// --- controls and status reports ---------------------------------------------------------

void ZRService::ControlEntry(uint32_t control) {
  for (const auto& row : kControls) {
    if (row.control != control) continue;
    if (row.eventId) AddToMessageLog(kEventTypeInformation, 0, row.eventId, 0, "");
    WriteLogDll(__FILE__, __LINE__, "ZRService::ControlEntry", "%s", row.logLine);
    if (row.stops) {
      Report(kServiceStopPending, 0, 0);
      StopRun();
    } else {
      DoReport(true, 0, 0, 0, 0);
    }
    return;
  }
  WriteLogDll(__FILE__, __LINE__, "ZRService::ControlEntry", "SVC: Service OPCODE 0x%lx Not Known",
             static_cast<unsigned long>(control));
  DoReport(true, 0, 0, 0, 0);
}

bool ZRService::Report(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  return DoReport(false, state, exitCode, waitHint, 0);
}

bool ZRService::DoReport(bool again, uint32_t state, uint32_t exitCode, uint32_t waitHint,
                         uint32_t onlyFrom) {
  if (noScm_) return true;
  {
    // Held across the write: a report of the control thread can never
    // overwrite a later one of the service thread.
    std::lock_guard<std::mutex> lock(statusMutex_);
    // A console run has no status to report.
    if (!statusRegistered_) return true;
    if (onlyFrom != 0 && status_.state != onlyFrom) return true;
    if (again) {
      // The same state with the same hint: a start under way keeps its time.
      state = status_.state;
      waitHint = status_.waitHint;
    }
    status_.controlsAccepted =
        state == kServiceStartPending ? 0 : (kServiceAcceptStop | kServiceAcceptShutdown);
    status_.state = state;
    status_.win32ExitCode = exitCode;
    status_.waitHint = waitHint;
    status_.checkPoint =
        (state == kServiceRunning || state == kServiceStopped) ? 0 : ++g_checkPoint;
    if (!WriteServiceStatus(ServiceName(), status_)) {
      uint32_t err = LastError();
      WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Report", "SetServiceStatus - LastError:<%d>", int(err));
      AddToMessageLog(kEventTypeError, 0, kEventFailure, err, "Set Service Status Fails");
      SetLastError(err);
      return false;
    }
    NotifyServiceManager(NotifyMessage(status_));
  }
  if (uint32_t id = StateEvent(state)) AddToMessageLog(kEventTypeInformation, 0, id, 0, "");
  return true;
}

void ZRService::ReportError(uint32_t code) {
  if (statusRegistered_) Report(kServiceStopped, code, 0);
}

// --- the command-line operations ---------------------------------------------------------

std::unique_ptr<ServiceManager> ZRService::OpenManager(bool forChanges) {
  // The manager that holds the service's installation, whoever asks: under
  // systemd a member of the suite's group controls the packaged units
  // through systemd (the polkit rule lets it), never the local back-end,
  // which would not know the service.
  auto manager = ServiceManager::Open(ServiceManager::BackendFor(Name()), forChanges);
  if (manager) return manager;
  uint32_t err = LastError();
  ZRString text;
  GetLastErrorText(text);
  WriteTraceErrorDll(__FILE__, __LINE__, "ZRService", "OpenSCManager failed - %s", text.Get());
  AddToMessageLog(kEventTypeError, 0, kEventOpenManagerFailed, err, text.Get());
  return nullptr;
}

bool ZRService::Install(bool /*interactive*/, bool automatic) {
  RegisterEventLog();
  std::string path = ExecutablePath();
  if (path.empty() || path.size() > kMaxProgramPath) {
    uint32_t err = path.empty() ? LastError() : uint32_t(ENAMETOOLONG);
    std::string text = ErrorWithCode(err);
    WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Install", "Unable to install %s - %s", DisplayName(), text.c_str());
    AddToMessageLog(kEventTypeError, 0, kEventNoProgramPath, err, text.c_str());
    return false;
  }
  auto manager = OpenManager(true);
  if (!manager) return false;
  ServiceConfig config;
  config.name = ServiceName();
  config.displayName = DisplayName();
  config.program = path;
  config.automatic = automatic;
  if (!manager->Install(config)) {
    uint32_t err = LastError();
    ZRString text;
    GetLastErrorText(text);
    WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Install", "CreateService failed - %s", text.Get());
    AddToMessageLog(kEventTypeError, 0, kEventCreateFailed, err, text.Get());
    return false;
  }
  return true;
}

bool ZRService::Remove() {
  auto manager = OpenManager(true);
  if (!manager) return false;
  if (!manager->Exists(Name())) {
    std::string text = ErrorWithCode(kErrorServiceDoesNotExist);
    WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Remove", "OpenService failed - %s", text.c_str());
    AddToMessageLog(kEventTypeError, 0, kEventOpenServiceFailed, kErrorServiceDoesNotExist,
                    text.c_str());
    return false;
  }
  if (manager->Control(Name(), kServiceControlStop)) {
    SleepMs(pollMs_);
    ServiceStatus s;
    int64_t deadline = MonotonicMs() + boundMs_;
    while (manager->Query(Name(), s) && s.state == kServiceStopPending && MonotonicMs() < deadline)
      SleepMs(pollMs_);
    if (s.state != kServiceStopped) {
      WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Remove", "%s failed to stop.", DisplayName());
      AddToMessageLog(kEventTypeError, 0, kEventStopFailed, LastError(), "");
    }
  }
  if (!manager->Remove(Name())) {
    uint32_t err = LastError();
    ZRString text;
    GetLastErrorText(text);
    WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Remove", "DeleteService failed - %s", text.Get());
    AddToMessageLog(kEventTypeError, 0, kEventDeleteFailed, err, text.Get());
    return false;
  }
  AddToMessageLog(kEventTypeInformation, 0, kEventRemoved, 0, "");
  return true;
}

bool ZRService::ControlAndWait(uint32_t control, uint32_t pendingState, uint32_t targetState,
                               uint32_t failEvent, const char* verb) {
  auto manager = OpenManager(false);
  if (!manager) return false;
  if (!manager->Exists(Name())) {
    std::string text = ErrorWithCode(kErrorServiceDoesNotExist);
    WriteTraceErrorDll(__FILE__, __LINE__, "ZRService", "OpenService failed - %s", text.c_str());
    AddToMessageLog(kEventTypeError, 0, kEventOpenServiceFailed, kErrorServiceDoesNotExist,
                    text.c_str());
    return false;
  }
  bool accepted = control == 0 ? manager->Start(Name()) : manager->Control(Name(), control);
  uint32_t err = accepted ? 0 : LastError();
  ServiceStatus s;
  if (accepted) {
    SleepMs(pollMs_);
    int64_t deadline = MonotonicMs() + boundMs_;
    for (;;) {
      if (!manager->Query(Name(), s)) {
        err = LastError();
        break;
      }
      if (s.state != pendingState) break;
      if (MonotonicMs() >= deadline) {
        err = kErrorServiceRequestTimeout;
        break;
      }
      SleepMs(pollMs_);
    }
    if (s.state == targetState) return true;
    if (err == 0) err = s.win32ExitCode;
  } else if (control == 0) {
    std::string text = ErrorWithCode(err);
    WriteTraceErrorDll(__FILE__, __LINE__, "ZRService::Start", "Start failed - %s", text.c_str());
  }
  std::string text = ErrorWithCode(err);
  WriteTraceErrorDll(__FILE__, __LINE__, "ZRService", "%s failed to %s.", DisplayName(), verb);
  AddToMessageLog(kEventTypeError, 0, failEvent, err, text.c_str());
  SetLastError(err);
  return false;
}

bool ZRService::Stop() {
  return ControlAndWait(kServiceControlStop, kServiceStopPending, kServiceStopped,
                        kEventStopFailed, "stop");
}

bool ZRService::Pause() {
  return ControlAndWait(kServiceControlPause, kServicePausePending, kServicePaused,
                        kEventPauseFailed, "Pause");
}

bool ZRService::Continue() {
  return ControlAndWait(kServiceControlContinue, kServiceContinuePending, kServiceRunning,
                        kEventContinueFailed, "Continue");
}

bool ZRService::Start() {
  return ControlAndWait(0, kServiceStartPending, kServiceRunning, kEventStartFailed,
                        "Start");
}

// --- event log -----------------------------------------------------------------------------

void ZRService::RegisterEventLog() { ZREventSource::Register(); }

void ZRService::AddToMessageLog(uint16_t type, uint16_t category, uint32_t eventId, uint32_t errorCode,
                                const char* text) {
  ZREventSource::Report(type, category, eventId, errorCode, text);
}

const char* ZRService::GetLastErrorText(ZRString& text) {
  uint32_t code = LastError();
  if (code == 0) return text.Set("");
  return text.Format("%s (0x%x)", ErrorText(code).c_str(), code);
}

// --- INI helpers ---------------------------------------------------------------------------

const char* ZRService::GetProfileValue(const char* file, const char* section, const char* key,
                                       const char* defaultValue, ZRString& value) {
  std::string text;
  if (!IniGet(section, key, text, file)) text = defaultValue ? defaultValue : "";
  // The value written back shows the administrator the one in force; it
  // holds whether or not the file takes it.
  (void)IniPutString(section, key, text.c_str(), file);
  WriteTraceDll(__FILE__, __LINE__, "ZRService::GetProfileValue", "Key <%s> = %s", key, text.c_str());
  return value.Set(text.c_str());
}

int ZRService::GetProfileValue(const char* file, const char* section, const char* key,
                               int defaultValue) {
  int value = IniGetInt(section, key, defaultValue, file);
  (void)IniPutInt(section, key, value, file);  // shown, as above
  WriteTraceDll(__FILE__, __LINE__, "ZRService::GetProfileValue", "Key <%s> = %d", key, value);
  return value;
}

int ZRService::GetProfileValue(const char* file, const char* section, const char* key,
                               int defaultValue, int minimum) {
  int value = IniGetInt(section, key, defaultValue, file);
  if (value < minimum) value = minimum;
  (void)IniPutInt(section, key, value, file);  // shown, as above
  WriteTraceDll(__FILE__, __LINE__, "ZRService::GetProfileValue", "Key <%s> = %d", key, value);
  return value;
}
