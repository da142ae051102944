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
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRCOMClient.h"
#include "ZRDataClient.h"
#include "ZRIni.h"
#include "ZRService.h"
#include "ZRServiceManager.h"
#include "ZRString.h"
#include "ZRSys.h"

namespace {

constexpr int kInstallerWaitMs = 10000;
constexpr int kStopWaitMs = 120000;
constexpr const char* kServices[] = {"ZRSmtp", "ZRPop3"};

// The program whose command line runs (set by Run before any action).
const ZRServiceCommandLine::Program* g_program = nullptr;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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
  SleepMs(delay * 1000);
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

int ZRServiceCommandLine::Run(const Program& program, int argc, char** argv) {
  if (argc >= 3 && strcasecmp(SwitchWord(argv[1]), "restart") == 0 &&
      strcasecmp(SwitchWord(argv[2]), "automatic") == 0) {
    return RestartAll();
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
