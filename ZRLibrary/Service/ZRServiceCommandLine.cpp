// The program entry of the service programs (see ZRServiceCommandLine.h).
#include "ZRServiceCommandLine.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string.h>
#include <strings.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRCOMClient.h"
#include "ZRDataClient.h"
#include "ZREventLog.h"
#include "ZRIni.h"
#include "ZRLocalSocket.h"
#include "ZRService.h"
#include "ZRServiceAccount.h"
#include "ZRServiceManager.h"
#include "ZRString.h"
#include "ZRSys.h"

namespace {

constexpr int kInstallerWaitMs = 10000;
constexpr int kStopWaitMs = 120000;
constexpr const char* kServices[] = {"ZRSmtp", "ZRPop3"};

// The program whose command line runs (set by Run before any action).
const ZRServiceCommandLine::Program* g_program = nullptr;

void SleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The seconds a restart waits between its stop and its start, as a wait.
int64_t DelayMs(int seconds) { return int64_t(seconds > 0 ? seconds : 0) * 1000; }

int Result(bool ok) { return ok ? 0 : 1; }

ZRService& Service() { return *g_program->service(); }

// An operation and the pause the service manager is given after it.
bool Paced(bool ok) {
  SleepMs(ZRServiceCommandLine::kServiceWaitMs);
  return ok;
}

// --- service control -----------------------------------------------------------------------

// A console action that finds its work done (installing an installed
// service, removing an absent one, starting a running one, stopping a
// stopped one) succeeds, so the package's scripts may run on every
// configure and upgrade.
bool Done(bool ok, uint32_t alreadyDone) { return ok || zr::sys::LastError() == alreadyDone; }

bool Installed() { return Done(Service().Install(true, true), zr::sys::kErrorServiceExists); }
// A start that failed (the service ended instead of running) is said
// where the caller sees it: the installer's console, the package's scripts.
bool Started() {
  if (Done(Service().Start(), zr::sys::kErrorServiceAlreadyRunning)) return true;
  ZRString reason;
  if (!*ZRService::GetLastErrorText(reason)) reason.Set("it stopped");
  fprintf(stderr, "%s - the service did not start: %s; its log says why\r\n", g_program->title, reason.Get());
  fflush(stderr);
  return false;
}
// A stop that failed says why as well (a page that ran the switch shows
// it), unless the caller takes an absent service for stopped; the reason
// stays in LastError() for the caller.
bool Stopped(bool absentIsDone = false) {
  if (Done(Service().Stop(), zr::sys::kErrorServiceNotActive)) return true;
  uint32_t code = zr::sys::LastError();
  if (absentIsDone && code == zr::sys::kErrorServiceDoesNotExist) return false;
  ZRString reason;
  if (!*ZRService::GetLastErrorText(reason)) reason.Set("it is still running");
  fprintf(stderr, "%s - the service did not stop: %s; its log says why\r\n", g_program->title, reason.Get());
  fflush(stderr);
  zr::sys::SetLastError(code);
  return false;
}
bool Removed() { return Done(Service().Remove(), zr::sys::kErrorServiceDoesNotExist); }

int InstallOnly(int argc, char** argv) {
  if (argc >= 3 && !zr::sys::IniPutString(g_program->profileSection, "Directory", argv[2], "win.ini")) {
    fprintf(stderr, "Unable to Write the Directory into win.ini: %s\n", strerror(errno));
    return 1;
  }
  return Result(Paced(Installed()));
}

int Remove(int, char**) { return Result(Paced(Removed())); }

int Restart(int, char**) {
  int delay = g_program->restartDelaySeconds();
  bool stopped = Stopped();
  SleepMs(DelayMs(delay));
  bool started = Paced(Started());
  return Result(stopped && started);
}

int Start(int, char**) { return Result(Paced(Started())); }

int InstallStart(int, char**) {
  bool installed = Paced(Installed());
  return Result(Paced(Started()) && installed);
}

int StopRemove(int, char**) {
  // An absent service is removed already, whatever its stop said.
  bool stopped = Paced(Stopped(true)) || zr::sys::LastError() == zr::sys::kErrorServiceDoesNotExist;
  return Result(Paced(Removed()) && stopped);
}

int Stop(int, char**) { return Result(Paced(Stopped())); }
int Pause(int, char**) { return Result(Service().Pause()); }
int Continue(int, char**) { return Result(Service().Continue()); }
int Debug(int, char**) { return Result(Service().StartRun()); }

// --- root's step ---------------------------------------------------------------------------

// A service-control word run by root is done before the program becomes
// the service account, through the service manager alone: it writes
// root's own record or unit from fixed text and the program's own path,
// signals only a process the manager verified, and reads no setting,
// writes no trace and no registry value (all of them the group's). What is
// left of the word (the win.ini value of "-installonly <folder>") is done
// after the drop; the outcome is kept for Run.
struct RootDone {
  const ZRCommandSwitch* command = nullptr;  // the word root did (null: none)
  bool automatic = false;                    // "-restart -automatic"
  int code = 0;
};
RootDone g_rootDone;

class RootService {
 public:
  explicit RootService(const ZRServiceCommandLine::Program& program)
      : title_(program.title), name_(program.service()->ServiceName()), display_(program.service()->DisplayName()) {}

  bool Install() {
    auto manager = Manager(true);
    if (!manager) return false;
    zr::sys::ServiceConfig config;
    config.name = name_;
    config.displayName = display_;
    config.program = zr::sys::ExecutablePath();
    config.automatic = true;
    if (config.program.empty()) return Failed(ZRService::kEventNoProgramPath, zr::sys::LastError());
    if (manager->Install(config) || zr::sys::LastError() == zr::sys::kErrorServiceExists) return true;
    return Failed(ZRService::kEventCreateFailed, zr::sys::LastError());
  }

  bool Remove() {
    auto manager = Manager(true);
    if (!manager) return false;
    if (!manager->Exists(name_)) return true;
    if (manager->Control(name_, zr::sys::kServiceControlStop))
      Await(*manager, zr::sys::kServiceStopPending, zr::sys::kServiceStopped);
    if (manager->Remove(name_) || zr::sys::LastError() == zr::sys::kErrorServiceDoesNotExist) return true;
    return Failed(ZRService::kEventDeleteFailed, zr::sys::LastError());
  }

  bool Start() {
    auto manager = Manager(false);
    if (!manager) return false;
    if (!manager->Exists(name_)) return Failed(ZRService::kEventOpenServiceFailed, zr::sys::kErrorServiceDoesNotExist, "start");
    if (!manager->Start(name_)) {
      if (zr::sys::LastError() == zr::sys::kErrorServiceAlreadyRunning) return true;
      return Failed(ZRService::kEventStartFailed, zr::sys::LastError(), "start");
    }
    uint32_t error = Await(*manager, zr::sys::kServiceStartPending, zr::sys::kServiceRunning);
    return error == 0 || Failed(ZRService::kEventStartFailed, error, "start");
  }

  // A stop that finds nothing to stop has done its work; absentIsDone:
  // also a service that is not installed.
  bool Control(uint32_t control, bool absentIsDone = false) {
    auto manager = Manager(false);
    if (!manager) return false;
    uint32_t pending = zr::sys::kServiceStopPending, target = zr::sys::kServiceStopped;
    uint32_t event = ZRService::kEventStopFailed;
    const char* verb = "stop";
    if (control == zr::sys::kServiceControlPause) {
      pending = zr::sys::kServicePausePending, target = zr::sys::kServicePaused;
      event = ZRService::kEventPauseFailed, verb = "pause";
    } else if (control == zr::sys::kServiceControlContinue) {
      pending = zr::sys::kServiceContinuePending, target = zr::sys::kServiceRunning;
      event = ZRService::kEventContinueFailed, verb = "continue";
    }
    if (!manager->Exists(name_)) {
      if (absentIsDone) return true;
      return Failed(ZRService::kEventOpenServiceFailed, zr::sys::kErrorServiceDoesNotExist, verb);
    }
    if (!manager->Control(name_, control)) {
      if (control == zr::sys::kServiceControlStop && zr::sys::LastError() == zr::sys::kErrorServiceNotActive)
        return true;
      return Failed(event, zr::sys::LastError(), verb);
    }
    uint32_t error = Await(*manager, pending, target);
    return error == 0 || Failed(event, error, verb);
  }

 private:
  std::unique_ptr<zr::sys::ServiceManager> Manager(bool forChanges) {
    auto manager = zr::sys::ServiceManager::Open(zr::sys::ServiceManager::BackendFor(name_), forChanges);
    if (!manager) Failed(ZRService::kEventOpenManagerFailed, zr::sys::LastError());
    return manager;
  }

  // Waits while the service is in the pending state, as the Windows manager
  // polls; 0 when it reached the target, else the error.
  uint32_t Await(zr::sys::ServiceManager& manager, uint32_t pending, uint32_t target) {
    SleepMs(kPollMs);
    int64_t deadline = zr::sys::MonotonicMs() + kBoundMs;
    zr::sys::ServiceStatus s;
    for (;;) {
      if (!manager.Query(name_, s)) return zr::sys::LastError();
      if (s.state != pending) break;
      if (zr::sys::MonotonicMs() >= deadline) return zr::sys::kErrorServiceRequestTimeout;
      SleepMs(kPollMs);
    }
    if (s.state == target) return 0;
    return s.win32ExitCode ? s.win32ExitCode : zr::sys::kErrorServiceSpecificError;
  }

  // Said where root sees it and in the event log (root's, never the
  // daily log in the installation).
  bool Failed(uint32_t event, uint32_t error, const char* verb = nullptr) {
    std::string text = zr::sys::ErrorText(error);
    if (verb)
      fprintf(stderr, "%s - the service did not %s: %s (0x%x)\r\n", title_, verb, text.c_str(), error);
    else
      fprintf(stderr, "%s - %s (0x%x)\r\n", title_, text.c_str(), error);
    fflush(stderr);
    std::vector<std::string> strings = {name_};
    if (error) strings.push_back("Error: " + std::to_string(int(error)));
    strings.push_back(text);
    zr::sys::ReportEvent(name_, zr::sys::kEventLogErrorType, 0, event, strings);
    zr::sys::SetLastError(error);
    return false;
  }

  static constexpr int kPollMs = 1000;
  static constexpr int kBoundMs = 120000;
  const char* title_;
  std::string name_, display_;
};

// The seconds "-restart" waits between stop and start, from the settings:
// read by a child that is the service account (the settings are the
// group's), waited for no longer than root waits on such a helper; 0 when
// it could not say in time.
int RestartDelayAsAccount() {
  int channel = -1;
  std::string why;
  pid_t child = zr::sys::ForkAsServiceAccount(&channel, &why);
  if (child == 0) {
    int seconds = g_program->restartDelaySeconds();
    ssize_t written = write(channel, &seconds, sizeof seconds);
    _exit(written == ssize_t(sizeof seconds) ? 0 : 1);
  }
  if (child < 0) return 0;
  int seconds = 0;
  ssize_t n = -1;
  struct pollfd p = {channel, POLLIN, 0};
  if (zr::sys::PollFds(&p, 1, zr::sys::kAccountHelperWaitMs) > 0) {
    while ((n = read(channel, &seconds, sizeof seconds)) < 0 && errno == EINTR) {
    }
  }
  close(channel);
  if (!zr::sys::AwaitHelper(child, n < 0 ? 0 : zr::sys::kAccountHelperWaitMs)) {
    fprintf(stderr, "%s - the settings, read as the service account, gave no restart delay within %d s: none "
            "waited\r\n", g_program->title, zr::sys::kAccountHelperWaitMs / 1000);
    fflush(stderr);
  }
  return n == ssize_t(sizeof seconds) && seconds > 0 ? seconds : 0;
}

int RootAction(const ZRCommandSwitch& command) {
  RootService service(*g_program);
  auto paced = [](bool ok) { return Paced(ok); };
  std::string word = command.word;
  if (word == "installonly") return Result(paced(service.Install()));
  if (word == "remove") return Result(paced(service.Remove()));
  if (word == "restart") {
    bool stopped = service.Control(zr::sys::kServiceControlStop);
    SleepMs(DelayMs(RestartDelayAsAccount()));
    bool started = paced(service.Start());
    return Result(stopped && started);
  }
  if (word == "start") return Result(paced(service.Start()));
  if (word == "installstart" || word == "Install") {
    bool installed = paced(service.Install());
    return Result(paced(service.Start()) && installed);
  }
  if (word == "stopremove" || word == "Uninstall") {
    bool stopped = paced(service.Control(zr::sys::kServiceControlStop, true));
    return Result(paced(service.Remove()) && stopped);
  }
  if (word == "stop") return Result(paced(service.Control(zr::sys::kServiceControlStop)));
  if (word == "pause") return Result(service.Control(zr::sys::kServiceControlPause));
  if (word == "continue") return Result(service.Control(zr::sys::kServiceControlContinue));
  return -1;  // no root step: the word runs after the drop
}

// --- the common tail -------------------------------------------------------------------------

int Version(int, char**) {
  printf("Version: %s\r\n", g_program->version);
  printf("Date:    %s %s\r\n", "Tue Apr 27 19:20", "2010");
  printf("Build:   %s\r\n", "1780");
  return 0;
}

int Help(int, char**) {
  g_program->printUsage(stdout);
  return 0;
}

// The service switches; their banners follow "<title> - ".
constexpr ZRCommandSwitch kServiceSwitches[] = {
    {"installonly", 0, "Installing...", 0, false, &InstallOnly},
    {"remove", 0, "Removing...", 0, false, &Remove},
    {"restart", 0, "Stopping and Starting...", 0, false, &Restart},
    {"start", 0, "Starting...", 0, false, &Start},
    {"installstart", 0, "Installing and Starting...", 0, false, &InstallStart},
    {"Install", 0, "Installing and Starting...", 0, false, &InstallStart},
    {"stopremove", 0, "Stopping and Removing...", 0, false, &StopRemove},
    {"Uninstall", 0, "Stopping and Removing...", 0, false, &StopRemove},
    {"stop", 0, "Stopping...", 0, false, &Stop},
    {"pause", 0, "Pausing...", 0, false, &Pause},
    {"continue", 0, "Continuing...", 0, false, &Continue},
    {"debug", 0, "Debugging...", 0, false, &Debug},
};

constexpr ZRCommandSwitch kTail[] = {
    {"version", 0, "", 0, false, &Version},
    {"help", 0, "", 0, false, &Help},
};

bool IsServiceSwitch(const ZRCommandSwitch* s) {
  return s >= std::begin(kServiceSwitches) && s < std::end(kServiceSwitches);
}

bool IsTailSwitch(const ZRCommandSwitch* s) { return s >= std::begin(kTail) && s < std::end(kTail); }

// The word after its first character ("-x", "/x" and "+x" are all "x").
const char* SwitchWord(const char* argument) { return argument && *argument ? argument + 1 : ""; }

const ZRCommandSwitch* FindIn(std::span<const ZRCommandSwitch> table, const char* word) {
  for (const ZRCommandSwitch& s : table) {
    if (strcasecmp(word, s.word) == 0) return &s;
  }
  return nullptr;
}

// Waits until the local manager reports the state, at most boundMs.
bool WaitForState(zr::sys::ServiceManager& manager, const char* name, uint32_t state, int boundMs) {
  int64_t deadline = zr::sys::MonotonicMs() + boundMs;
  zr::sys::ServiceStatus s;
  while (manager.Query(name, s) && s.state != state) {
    if (zr::sys::MonotonicMs() >= deadline) return false;
    SleepMs(200);
  }
  return s.state == state;
}

int RestartUnderSystemd() {
  using zr::sys::ServiceBackend;
  auto manager = zr::sys::ServiceManager::Open(ServiceBackend::Systemd, false);
  if (!manager) return 1;
  std::vector<std::string> installed;
  for (const char* name : kServices) {
    if (manager->Exists(name)) installed.push_back(name);
  }
  return Result(installed.empty() || manager->Restart(installed));
}

int RestartThroughInstaller(const std::string& installer, zr::sys::ServiceManager* manager) {
  if (zr::sys::SpawnDetached({installer, "-stop"}) < 0) return 1;
  for (const char* name : kServices) {
    if (manager && manager->Exists(name)) WaitForState(*manager, name, zr::sys::kServiceStopped, kInstallerWaitMs);
  }
  SleepMs(ZRServiceCommandLine::kServiceWaitMs);
  return Result(zr::sys::SpawnDetached({installer, "-start"}) >= 0);
}

int RestartLocally(zr::sys::ServiceManager& manager) {
  bool ok = true;
  std::vector<std::string> installed;
  for (const char* name : kServices) {
    if (!manager.Exists(name)) continue;
    installed.push_back(name);
    zr::sys::ServiceStatus s;
    if (manager.Query(name, s) && s.state != zr::sys::kServiceStopped) {
      ok = manager.Control(name, zr::sys::kServiceControlStop) && ok;
      ok = WaitForState(manager, name, zr::sys::kServiceStopped, kStopWaitMs) && ok;
    }
  }
  SleepMs(ZRServiceCommandLine::kServiceWaitMs);
  for (const std::string& name : installed) ok = manager.Start(name) && ok;
  return Result(ok);
}

// True when systemd runs the services: it runs the machine and holds a unit
// of theirs (the package's or one Install wrote), whoever asks; the
// services themselves run as the service account, not as root.
bool ServicesUnderSystemd() {
  using zr::sys::ServiceBackend;
  using zr::sys::ServiceManager;
  if (getenv("ZR_SERVICE_BACKEND")) return ServiceManager::DefaultBackend() == ServiceBackend::Systemd;
  if (!zr::sys::FileExists("/run/systemd/system")) return false;
  for (const char* name : kServices) {
    if (zr::sys::FileExists(zr::sys::SystemdUnitPath(name)) || zr::sys::FileExists(zr::sys::PackagedUnitPath(name)))
      return true;
  }
  return false;
}

}  // namespace

const ZRCommandSwitch* ZRServiceCommandLine::Find(const Program& program, const char* argument) {
  const char* word = SwitchWord(argument);
  const ZRCommandSwitch* found = FindIn(kServiceSwitches, word);
  if (!found) found = FindIn(program.tools, word);
  return found ? found : FindIn(kTail, word);
}

int ZRServiceCommandLine::RestartAll() {
  using zr::sys::ServiceBackend;
  using zr::sys::ServiceManager;
  // systemd ends whatever a service started with its unit: it must do the
  // restart itself, never the installer.
  if (ServicesUnderSystemd()) return RestartUnderSystemd();
  std::string exe = zr::sys::ExecutablePath();
  std::string installer = zr::sys::JoinPath(exe.substr(0, exe.rfind('/')), "ZRInst");
  auto manager = ServiceManager::Open(ServiceBackend::Local, false);
  if (zr::sys::FileExists(installer)) return RestartThroughInstaller(installer, manager.get());
  return manager ? RestartLocally(*manager) : 1;
}

void ZRServiceCommandLine::RootStep(const Program& program, int argc, char** argv) {
  g_program = &program;
  if (argc >= 3 && strcasecmp(SwitchWord(argv[1]), "restart") == 0 &&
      strcasecmp(SwitchWord(argv[2]), "automatic") == 0) {
    g_rootDone.automatic = true;
    g_rootDone.code = RestartAll();
    return;
  }
  const ZRCommandSwitch* command = argc >= 2 ? Find(program, argv[1]) : nullptr;
  if (!command || !IsServiceSwitch(command) || argc - 2 < command->needs) return;
  printf("%s - %s\r\n", program.title, command->banner);
  fflush(stdout);
  int code = RootAction(*command);
  if (code < 0) return;
  g_rootDone.command = command;
  g_rootDone.code = code;
}

int ZRServiceCommandLine::Run(const Program& program, int argc, char** argv) {
  if (argc >= 3 && strcasecmp(SwitchWord(argv[1]), "restart") == 0 &&
      strcasecmp(SwitchWord(argv[2]), "automatic") == 0) {
    return g_rootDone.automatic ? g_rootDone.code : RestartAll();
  }
  const ZRCommandSwitch* command = argc >= 2 ? Find(program, argv[1]) : nullptr;
  if (argc >= 2 && !command) {
    // A mistyped word must not start the service on its ports: nothing
    // is read or started.
    fprintf(stderr, "%s - unknown command word '%s'\r\n\r\n", program.title, argv[1]);
    program.printUsage(stderr);
    fflush(stderr);
    return 1;
  }
  g_program = &program;
  // A service's sessions wait on a silent data server no longer than its
  // bound: they answer their protocol's temporary failure instead.
  if (!command || IsServiceSwitch(command)) ZRDataClient::Instance().SetCallBound(ZRDataClient::kServiceCallBoundMs);
  ZRCOMClient::CreateGlobalInstance();
  program.service();
  tzset();
  if (!command) {
    printf("%s - Service Launching...\r\n", program.title);
    fflush(stdout);
    return Service().Launch();
  }
  if (g_rootDone.command == command && command) {
    // Root did the service's part before the drop; the win.ini value of
    // "-installonly <folder>" is the group's file, written now.
    int code = g_rootDone.code;
    if (strcmp(command->word, "installonly") == 0 && argc >= 3 &&
        !zr::sys::IniPutString(program.profileSection, "Directory", argv[2], "win.ini"))
      code = 1;
    SleepMs(kExitWaitMs);
    return code;
  }
  if (argc - 2 < command->needs) {
    // A usage error: said where errors go, nothing done.
    fprintf(stderr, "%s -%s needs %d argument%s (-help shows them)\r\n", program.title, command->word,
            command->needs, command->needs == 1 ? "" : "s");
    return 1;
  }
  // A console tool never waits on a silent data server for ever, and never
  // ends as a success after a call to it failed that the tool did not deal
  // with (what it read or wrote may be missing): the failure is named and
  // the exit code is 1. A tool that changes tables bounds itself tighter.
  bool tool = !IsServiceSwitch(command) && !IsTailSwitch(command);
  ZRDataClient& data = ZRDataClient::Instance();
  uint64_t breaks = data.Breaks();
  if (tool) data.SetProgressBound(ZRDataClient::kConsoleToolBoundMs);
  auto failed = [&]() {
    fflush(stdout);
    fprintf(stderr, "%s -%s: %s\r\n", program.title, command->word, ZRDataClient::BreakText(data.LastBreak()).c_str());
    fflush(stderr);
    SleepMs(kExitWaitMs);
    return 1;
  };
  // A tool whose tables did not come whole from the data server does
  // nothing on what it has: it would answer from empty tables ("no account
  // has it") or, worse, act on them.
  if (command->load != 0 && command->loadBeforeBanner) {
    program.prepare(command->load);
    if (tool && data.UnsettledSince(breaks)) return failed();
  }
  if (IsServiceSwitch(command))
    printf("%s - %s\r\n", program.title, command->banner);
  else
    printf("%s", command->banner);
  fflush(stdout);
  if (command->load != 0 && !command->loadBeforeBanner) {
    program.prepare(command->load);
    if (tool && data.UnsettledSince(breaks)) return failed();
  }
  int code = command->action(argc, argv);
  fflush(stdout);
  if (tool && code == 0 && data.UnsettledSince(breaks)) return failed();
  SleepMs(kExitWaitMs);
  return code;
}

void ZRServiceCommandLine::Exit(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
