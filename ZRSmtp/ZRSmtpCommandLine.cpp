// The program entry of ZRSmtp (see ZRSmtpCommandLine.h).
#include "ZRSmtpCommandLine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServiceSmtp.h"
#include "ZRAppendFile.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRRuleProgram.h"
#include "ZRServiceManager.h"
#include "ZRShare.h"
#include "ZRSmtpFileTools.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpNetTools.h"
#include "ZRSmtpUserSettings.h"
#include "ZRSys.h"

namespace {

constexpr int kServiceWaitMs = 2000;
constexpr int kExitWaitMs = 100;
constexpr int kInstallerWaitMs = 10000;
constexpr int kStopWaitMs = 120000;
constexpr const char* kServices[] = {"ZRSmtp", "ZRPop3"};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int Result(bool ok) { return ok ? 0 : 1; }

ServiceSmtp& Service() { return *ServiceSmtp::GetInstance(); }

// --- service control ---------------------------------------------------------------------

int InstallOnly(int argc, char** argv) {
  if (argc >= 3) zr::sys::IniPutString("Smtp Service", "Directory", argv[2], "win.ini");
  bool ok = Service().Install(true, true);
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Remove(int, char**) {
  bool ok = Service().Remove();
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Restart(int, char**) {
  ZRSmtpCommandLine::LoadEverything();
  bool stopped = Service().Stop();
  SleepMs(ZRGlobalSmtp::GetInstance()->m_SmtpRestartDelay * 1000);
  bool started = Service().Start();
  SleepMs(kServiceWaitMs);
  return Result(stopped && started);
}

int Start(int, char**) {
  bool ok = Service().Start();
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int InstallStart(int, char**) {
  bool ok = Service().Install(true, true);
  SleepMs(kServiceWaitMs);
  ok = Service().Start() && ok;
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int StopRemove(int, char**) {
  bool ok = Service().Stop();
  SleepMs(kServiceWaitMs);
  ok = Service().Remove() && ok;
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Stop(int, char**) {
  bool ok = Service().Stop();
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Pause(int, char**) { return Result(Service().Pause()); }
int Continue(int, char**) { return Result(Service().Continue()); }
int Debug(int, char**) { return Result(Service().StartRun()); }

// --- console tools -------------------------------------------------------------------------

int Resequence(int, char** argv) { return ZRSmtpFileTools::ResequenceFolderOf(argv[2]); }
int ResequenceAll(int, char**) { return ZRSmtpFileTools::ResequenceAll(); }
int UserSettings(int argc, char** argv) {
  ZRSmtpCommandLine::LoadEverything();
  return ZRSmtpUserSettings::Run(argc, argv);
}

int Compile(int, char** argv) {
  ZRRuleProgram program;
  bool compiled = program.Compile(argv[2]);
  printf("%s\r\n", program.GetStatus());
  return Result(compiled);
}

int Lookup(int argc, char** argv) {
  return ZRSmtpNetTools::Lookup(argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
}
int RealName(int, char** argv) { return ZRSmtpNetTools::RealName(argv[2]); }
int HostName(int, char** argv) { return ZRSmtpNetTools::HostName(argv[2]); }
int Whois(int argc, char** argv) {
  return ZRSmtpNetTools::Whois(argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
}

int CheckSpam(int, char** argv) {
  ZRSmtpCommandLine::LoadEverything();
  if (!zrsmtp::CheckSpamAvailable()) {
    printf("The keyword spam check is not part of this program\r\n");
    return 1;
  }
  zrsmtp::CheckSpam(argv[2]);
  return 0;
}

int TestShare(int, char**) {
  ZRShareGetSignature();
  ZRShareGetItemSize();
  return 0;
}

int Refresh(int, char** argv) { return ZRSmtpFileTools::Refresh(argv[2]); }
int ShowSmtpServer(int, char** argv) { return ZRSmtpNetTools::ShowSmtpServer(argv[2], argv[3]); }
int Hello(int, char**) { return ZRSmtpNetTools::Hello(); }

int Version(int, char**) {
  printf("Version: %s\r\n", ServiceSmtp::kVersion);
  printf("Date:    %s %s\r\n", "Tue Apr 27 19:20", "2010");
  printf("Build:   %s\r\n", "1780");
  return 0;
}

int Help(int, char**) {
  ZRSmtpCommandLine::PrintUsage();
  printf("Hit a Key to exit :");
  fflush(stdout);
  if (isatty(STDIN_FILENO)) getchar();
  printf("\r\n");
  return 0;
}

// The switches, in the order they are tried.
constexpr ZRSmtpCommandLine::Switch kSwitches[] = {
    {"installonly", 0, "Smtp Service - Installing...\r\n", false, &InstallOnly},
    {"remove", 0, "Smtp Service - Removing...\r\n", false, &Remove},
    {"restart", 0, "Smtp Service - Stopping and Starting...\r\n", false, &Restart},
    {"start", 0, "Smtp Service - Starting...\r\n", false, &Start},
    {"installstart", 0, "Smtp Service - Installing and Starting...\r\n", false, &InstallStart},
    {"Install", 0, "Smtp Service - Installing and Starting...\r\n", false, &InstallStart},
    {"stopremove", 0, "Smtp Service - Stopping and Removing...\r\n", false, &StopRemove},
    {"Uninstall", 0, "Smtp Service - Stopping and Removing...\r\n", false, &StopRemove},
    {"stop", 0, "Smtp Service - Stopping...\r\n", false, &Stop},
    {"pause", 0, "Smtp Service - Pausing...\r\n", false, &Pause},
    {"continue", 0, "Smtp Service - Continuing...\r\n", false, &Continue},
    {"debug", 0, "Smtp Service - Debugging...\r\n", false, &Debug},
    {"resequence", 1, "Smtp Service - Resequence...\r\n", false, &Resequence},
    {"resequenceall", 0, "Smtp Service - Resequence All...\r\n", true, &ResequenceAll},
    {"usersettings", 0, "", false, &UserSettings},
    {"compile", 1, "Smtp Service - Compile...\r\n", false, &Compile},
    {"lookup", 1, "Smtp Service - Lookup...\r\n", false, &Lookup},
    {"realname", 1, "Smtp Service - Real Name...\r\n", false, &RealName},
    {"hostname", 1, "Smtp Service - Host Name...\r\n", false, &HostName},
    {"whois", 0, "Smtp Service - Whois...\r\n", false, &Whois},
    {"checkspam", 1, "Smtp Service - CheckSpam...\r\n", false, &CheckSpam},
    {"testshare", 0, "", false, &TestShare},
    {"refresh", 1, "Smtp Service - Refresh...\r\n", false, &Refresh},
    {"showsmtpserver", 2, "Smtp Service - Show Smtp Server...\r\n", true, &ShowSmtpServer},
    {"hello", 0, "Smtp Service - Helo Smtp Server...\r\n", true, &Hello},
    {"version", 0, "", false, &Version},
    {"help", 0, "", false, &Help},
};

// The word after its first character ("-x", "/x" and "+x" are all "x").
const char* SwitchWord(const char* argument) { return argument && *argument ? argument + 1 : ""; }

// The service states the local manager is waited for.
bool WaitForState(zr::sys::ServiceManager& manager, const char* name, uint32_t state, int boundMs) {
  int64_t deadline = zr::sys::MonotonicMs() + boundMs;
  zr::sys::ServiceStatus s;
  while (manager.Query(name, s) && s.state != state) {
    if (zr::sys::MonotonicMs() >= deadline) return false;
    SleepMs(200);
  }
  return s.state == state;
}

}  // namespace

const ZRSmtpCommandLine::Switch* ZRSmtpCommandLine::Switches(size_t* count) {
  if (count) *count = std::size(kSwitches);
  return kSwitches;
}

const ZRSmtpCommandLine::Switch* ZRSmtpCommandLine::Find(const char* argument) {
  const char* word = SwitchWord(argument);
  for (const Switch& s : kSwitches) {
    if (strcasecmp(word, s.word) == 0) return &s;
  }
  return nullptr;
}

void ZRSmtpCommandLine::LoadEverything() {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, true);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
  zrsmtp::LoadFiles("ZRPop3Server", false, "ZRSmtpServer", true);
}

void ZRSmtpCommandLine::PrintUsage() {
  static const char* const kUsage[] = {
      "Smtp Service -installonly [Smtp Directory]", "Smtp Service -restart", "Smtp Service -start",
      "Smtp Service -pause", "Smtp Service -continue", "Smtp Service -stop", "Smtp Service -remove",
      "Smtp Service -installstart", "Smtp Service /Install", "Smtp Service -stopremove", "Smtp Service /Uninstall",
      "Smtp Service -help", "Smtp Service -debug", "Smtp Service -resequence filenames",
      "Smtp Service -resequenceall", "Smtp Service -lookup server type item",
      "Smtp Service -compile messagesrules.rules", "Smtp Service -whois address [server [parameters] ]",
      "Smtp Service -checkspam filename", "Smtp Service -refresh files", "Smtp Service -usersettings help",
      "Smtp Service -showsmtpserver domain router", "Smtp Service -hello", "Smtp Service -version",
  };
  printf("Smtp Service - Smtp Service Program\r\n");
  printf("\r\n");
  printf("Usage is :\r\n");
  for (const char* line : kUsage) printf("%s\r\n", line);
  printf("\r\n");
  printf("Example:\r\n");
  printf("Smtp Service -install \"c:\\Program Files\\Smtp Service\" \r\n");
}

int ZRSmtpCommandLine::RestartAutomatic() {
  using zr::sys::ServiceBackend;
  using zr::sys::ServiceManager;
  if (ServiceManager::DefaultBackend() == ServiceBackend::Systemd) {
    // systemd ends whatever a service started with its unit: it must do
    // the restart itself.
    auto manager = ServiceManager::Open(ServiceBackend::Systemd, false);
    if (!manager) return 1;
    std::vector<std::string> installed;
    for (const char* name : kServices) {
      if (manager->Exists(name)) installed.push_back(name);
    }
    return Result(installed.empty() || manager->Restart(installed));
  }
  std::string exe = zr::sys::ExecutablePath();
  std::string installer = zr::sys::JoinPath(exe.substr(0, exe.rfind('/')), "ZRInst");
  auto manager = ServiceManager::Open(ServiceBackend::Local, false);
  if (zr::sys::FileExists(installer)) {
    // The installer stops and starts both services.
    if (zr::sys::SpawnDetached({installer, "-stop"}) < 0) return 1;
    for (const char* name : kServices) {
      if (manager && manager->Exists(name)) WaitForState(*manager, name, zr::sys::kServiceStopped, kInstallerWaitMs);
    }
    SleepMs(kServiceWaitMs);
    return Result(zr::sys::SpawnDetached({installer, "-start"}) >= 0);
  }
  if (!manager) return 1;
  bool ok = true;
  std::vector<std::string> installed;
  for (const char* name : kServices) {
    if (!manager->Exists(name)) continue;
    installed.push_back(name);
    zr::sys::ServiceStatus s;
    if (manager->Query(name, s) && s.state != zr::sys::kServiceStopped) {
      ok = manager->Control(name, zr::sys::kServiceControlStop) && ok;
      ok = WaitForState(*manager, name, zr::sys::kServiceStopped, kStopWaitMs) && ok;
    }
  }
  SleepMs(kServiceWaitMs);
  for (const std::string& name : installed) ok = manager->Start(name) && ok;
  return Result(ok);
}

int ZRSmtpCommandLine::Run(int argc, char** argv) {
  if (argc >= 3 && strcasecmp(SwitchWord(argv[1]), "restart") == 0 &&
      strcasecmp(SwitchWord(argv[2]), "automatic") == 0) {
    return RestartAutomatic();
  }
  zrsmtp::CreateDataClient();
  ServiceSmtp::GetInstance();
  tzset();
  const Switch* command = argc >= 2 ? Find(argv[1]) : nullptr;
  if (!command) {
    printf("Smtp Service - Service Launching...\r\n");
    fflush(stdout);
    return Service().Launch();
  }
  if (argc - 2 < command->needs) return 1;
  if (command->loadFirst) LoadEverything();
  printf("%s", command->banner);
  fflush(stdout);
  int code = command->action(argc, argv);
  fflush(stdout);
  SleepMs(kExitWaitMs);
  return code;
}

void ZRSmtpCommandLine::Exit(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
