// The installer's requests (see ZRInstaller.h).
#include "ZRInstaller.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRLocalSocket.h"
#include "ZRServiceAccount.h"
#include "ZRSimpleSecurityAttributes.h"
#include "ZRSys.h"

namespace {

constexpr size_t kLineSize = 512;

// "stop" and "restart" follow any one character ("-stop", "/stop", "xstop").
bool AfterOneCharacter(const char* argument, const char* word) {
  return argument[0] != '\0' && strcasecmp(argument + 1, word) == 0;
}

// Requests of the installer itself, matched whole, slash included.
constexpr const char* kWholeWords[] = {"/Install", "/Uninstall", "/Register", "/Unregister"};
// Words after any one character: the installer's own and the service
// programs' control words, which it passes on.
constexpr const char* kSwitchWords[] = {"stop",       "restart",   "start", "remove",   "installonly",
                                        "installstart", "install", "stopremove", "uninstall", "pause",
                                        "continue",   "mailfolders"};

constexpr const char* kUsage =
    "Usage: ZRInst <request> [arguments]\n"
    "  /Install          register the data server, then install and start both services\n"
    "  /Uninstall        unregister the data server, then stop and remove both services\n"
    "  /Register, /Unregister\n"
    "                    the data server's part of /Install and /Uninstall alone (the\n"
    "                    package's scripts: systemd's units are the package's own)\n"
    "  -stop             ask the desktop programs to close, then stop both services\n"
    "  -restart          ask the desktop programs to close, stop and start both services\n"
    "  -start, -remove, -installonly, -installstart, -stopremove, -pause, -continue\n"
    "                    passed on to ZRPop3 and ZRSmtp as they are\n"
    "  -mailfolders      the folders of mail the settings put in force, \"<key>=<folder>\"\n"
    "                    a line (read as the services' account)\n"
    "  /FileSecurity, /ObjectSecurity, /EventSecurity, /Security\n"
    "                    print who may use the suite's files and objects\n"
    "  -help             this text\n"
    "Run as root or as a member of the installation's group.\n";

bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[size_t(i)] == group) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += ' ';
    if (i == 0) line += '"' + argv[i] + '"';
    else line += argv[i];
  }
  return line;
}

}  // namespace

ZRInstaller::ZRInstaller(ZRInstallerPlaces places) : places_(std::move(places)) {}

ZRInstaller::~ZRInstaller() {
  if (log_) fclose(log_);
  EndAgent(places_.agentWaitMs);
  // The program's installer lives until main returns, so an event it
  // created lasts as long as the process, as a close request must; a
  // process that runs several installers must not collect their handles.
  for (zr::sys::Handle& event : events_) {
    if (event) zr::sys::CloseHandle(event);
    event = nullptr;
  }
}

zr::sys::Handle ZRInstaller::OpenStopperEvent(const char* name) {
  zr::sys::Handle event = zr::sys::OpenEvent(name);
  if (event) return event;
  // A lock someone keeps: creating waits for the same lock.
  if (zr::sys::LastError() == zr::sys::kErrorTimeout) return nullptr;
  const ZRSecurityRecord* record = ZRSimpleSecurityAttributes::GetHandleAttributes();
  event = zr::sys::CreateEvent(record ? &record->attributes : nullptr, true, false, name);
  if (event && zr::sys::LastError() != zr::sys::kErrorAlreadyExists) zr::sys::ResetEvent(event);
  return event;
}

std::string ZRInstaller::BuildProgramPath(const char* fileName) const {
  return zr::sys::JoinPath(places_.programFolder, fileName);
}

void ZRInstaller::ExecuteProgramWithArgument(const char* fileName, const char* argument) {
  application_ = BuildProgramPath(fileName);
  argv_ = {application_, argument};
  ExecuteProgram();
}

void ZRInstaller::ExecuteProgramWithArguments(const char* fileName, int argc, char** argv) {
  application_ = BuildProgramPath(fileName);
  argv_ = {application_};
  for (int i = 1; i < argc; ++i) argv_.push_back(argv[i]);
  ExecuteProgram();
}

void ZRInstaller::ExecuteToolOnFile(const char* toolName, const char* options, const char* fileName) {
  // The data server's clients speak to it over a socket of its own: there
  // is no proxy/stub library to register, and no tool is ever looked up.
  Log("No %s %s needed for %s: proxy/stub registration not needed\r\n", toolName, options, fileName);
}

void ZRInstaller::ExecuteProgram() {
  std::string line = Joined(argv_);
  Log("Command File : '%s'\r\n", application_.c_str());
  Log("Command Line : '%s'\r\n", line.c_str());
  printf("Execution of :\n%s\n", line.c_str());
  fflush(stdout);

  zr::sys::SpawnOptions options;
  options.program = application_;
  options.inheritOutput = true;
  exitCode_ = 0;
  if (!child_.Start(argv_, places_.programFolder, options)) {
    Log("Execute Command Process creation failed\r\n");
    Log("Error : '%s'\r\n", zr::sys::ErrorText(zr::sys::LastError()).c_str());
    failed_ = true;
    return;
  }
  int waitMs = places_.waitMs;
#ifdef ZR_TEST_SEAMS
  auto own = places_.waitMsOf.find(application_.substr(application_.find_last_of('/') + 1));
  if (own != places_.waitMsOf.end()) waitMs = own->second;
#endif
  if (!WaitProgram(waitMs)) WaitOrTerminateProgram();
  if (exitCode_ != 0) {
    Log("Exit Code : %d\r\n", exitCode_);
    failed_ = true;
  }
}

bool ZRInstaller::WaitProgram(int timeoutMs) {
  int code = 0;
  if (!child_.Wait(timeoutMs, &code)) return false;
  exitCode_ = code;
  return true;
}

void ZRInstaller::WaitOrTerminateProgram() {
  if (WaitProgram(places_.extraWaitMs)) return;
  Log("TerminateProcess\r\n");
  TerminateProgram();
}

void ZRInstaller::TerminateProgram() {
  // TERM to the child's group first, so it may still tidy up; then KILL.
  child_.SignalGroup(SIGTERM);
  if (WaitProgram(places_.extraWaitMs)) {
    exitCode_ = zr::sys::kExitBySignal;
  } else {
    child_.Kill();
    exitCode_ = zr::sys::kExitBySignal;
  }
  failed_ = true;
}

void ZRInstaller::PrintLastError() {
  printf("Error : '%s'\n", zr::sys::ErrorText(zr::sys::LastError()).c_str());
}

bool ZRInstaller::OpenEvents() {
  const char* names[3] = {kDataServerStopper, kConfigToolStopper, kConsoleStopper};
  if (viaAgent_) {
    if (AskAgent('E', 0, "") == '+') return true;
    fprintf(stderr, "Unable to create the Event %s\r\n", names[0]);
    fprintf(stderr, "Error Creating Event\n");
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    events_[i] = OpenStopperEvent(names[i]);
    if (!events_[i]) {
      // The log is not open yet: the lines go to stderr.
      fprintf(stderr, "Unable to create the Event %s\r\n", names[i]);
      fprintf(stderr, "Error Creating Event\n");
      return false;
    }
  }
  return true;
}

std::string ZRInstaller::LogName() {
  time_t now = time_t(zr::sys::Now());
  struct tm t;
  localtime_r(&now, &t);
  char name[64];
  snprintf(name, sizeof(name), "ZRInst_%04d%02d%02d_%02d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return name;
}

int ZRInstaller::CreateLog(const std::string& folder, const std::string& name) {
  const ZRSecurityRecord* record = ZRSimpleSecurityAttributes::GetInheritableFileAttributes();
  if (mkdir(folder.c_str(), record ? record->directoryMode : 0770) != 0 && errno != EEXIST) {
    // Reported by the caller with the file.
  }
  // The name is known to the second ahead: whatever was put there first
  // (a FIFO would hold the opener until someone reads it) is no log.
  int fd = open(zr::sys::JoinPath(folder, name).c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0640);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void ZRInstaller::OpenLog() {
  std::string folder = zr::sys::JoinPath(places_.installFolder, "Log");
  std::string name = LogName();
  logPath_ = zr::sys::JoinPath(folder, name);
  int fd = -1;
  if (viaAgent_) AskAgent('L', 0, name, &fd);
  else fd = CreateLog(folder, name);
  if (fd >= 0) log_ = fdopen(fd, "w");
  if (!log_) {
    if (fd >= 0) close(fd);
    printf("Unable to Create Log File :\n%s\n", logPath_.c_str());
  }
}

bool ZRInstaller::StartAgent() {
  std::string why;
  int channel = -1;
  pid_t pid = zr::sys::ForkAsServiceAccount(&channel, &why, places_.account.c_str());
  if (pid == 0) AgentLoop(places_, channel);
  if (pid < 0) {
    zr::sys::ReportRootRefusal(why);
    return false;
  }
  agent_ = channel;
  agentPid_ = pid;
  viaAgent_ = true;
  return true;
}

namespace {

// A request to the agent: a command letter, a small argument and a text
// (a log file's name), in one fixed-size message.
struct AgentRequest {
  char command;
  char argument;
  char text[126];
};

}  // namespace

char ZRInstaller::AskAgent(char command, char argument, const std::string& text, int* fd) {
  if (fd) *fd = -1;
  if (agent_ < 0) return '-';
  AgentRequest request = {};
  request.command = command;
  request.argument = argument;
  snprintf(request.text, sizeof request.text, "%s", text.c_str());
  if (!zr::sys::SendAll(agent_, &request, sizeof request)) return '-';
  char answer = '-';
  int got = zr::sys::ReceiveDescriptor(agent_, &answer, places_.agentWaitMs);
  if (got < 0 && answer == '\0' && errno == ETIMEDOUT) {
    const char* doing = "";
    std::string run = zr::sys::RunDir();
    switch (command) {
      case 'E': doing = "opening the close requests"; break;
      case 'S': doing = "setting the close requests"; break;
      case 'R': doing = "resetting the close requests"; break;
      case 'L': doing = "making the log file"; run = zr::sys::JoinPath(places_.installFolder, "Log/" + text); break;
    }
    fprintf(stderr,
            "ZRInst: the helper acting as the service account did not answer within %g s while %s (%s: a lock "
            "or file there is held); it was ended\n",
            places_.agentWaitMs / 1000.0, doing, run.c_str());
    fflush(stderr);
    Log("Helper Not Answering (%s, %s)\r\n", doing, run.c_str());
    EndAgent(0);
    failed_ = true;
  }
  if (fd) *fd = got;
  else if (got >= 0) close(got);
  return answer;
}

void ZRInstaller::EndAgent(int waitMs) {
  if (agent_ < 0) return;
  // The agent ends when its channel closes, and its close requests with
  // it; one that is stuck is ended.
  close(agent_);
  agent_ = -1;
  zr::sys::AwaitHelper(agentPid_, waitMs);
  agentPid_ = -1;
}

void ZRInstaller::AgentLoop(const ZRInstallerPlaces& places, int channel) {
  const char* names[3] = {kDataServerStopper, kConfigToolStopper, kConsoleStopper};
  zr::sys::Handle events[3] = {nullptr, nullptr, nullptr};
  for (;;) {
    AgentRequest request;
    size_t got = 0;
    while (got < sizeof request) {
      ssize_t n = read(channel, reinterpret_cast<char*>(&request) + got, sizeof request - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(0);  // the installer has ended: so do its close requests
      got += size_t(n);
    }
    request.text[sizeof request.text - 1] = '\0';
    bool ok = false;
    int fd = -1;
    switch (request.command) {
      case 'E':
        ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
          if (!events[i]) events[i] = OpenStopperEvent(names[i]);
          ok = events[i] != nullptr;
        }
        break;
      case 'S':
      case 'R':
        // The argument: 1 with the data server's close request, 0 without.
        for (int i = request.argument ? 0 : 1; i < 3; ++i) {
          if (!events[i]) continue;
          if (request.command == 'S') zr::sys::SetEvent(events[i]);
          else zr::sys::ResetEvent(events[i]);
        }
        ok = true;
        break;
      case 'L':
        if (strchr(request.text, '/') == nullptr && request.text[0] != '\0' && request.text[0] != '.')
          fd = CreateLog(zr::sys::JoinPath(places.installFolder, "Log"), request.text);
        ok = fd >= 0;
        break;
    }
    bool sent = zr::sys::SendDescriptor(channel, fd, ok ? '+' : '-');
    if (fd >= 0) close(fd);
    if (!sent) _exit(0);
  }
}

void ZRInstaller::Log(const char* format, ...) {
  if (!log_) return;
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  fputs(line, log_);
  fflush(log_);
}

void ZRInstaller::SetEvents(bool dataServer, bool set) {
  if (viaAgent_) {
    if (AskAgent(set ? 'S' : 'R', dataServer ? 1 : 0, "") != '+') failed_ = true;
    return;
  }
  for (int i = dataServer ? 0 : 1; i < 3; ++i) {
    if (set) zr::sys::SetEvent(events_[i]);
    else zr::sys::ResetEvent(events_[i]);
  }
}

void ZRInstaller::Register(bool on) {
  // The data server's run for the registration watches the close request
  // from its start: it is reset before the registration and set only
  // after the unregistration, which it would otherwise cut short.
  if (on) SetEvents(true, false);
  ExecuteProgramWithArgument("OvaData", on ? "/RegServer" : "/UnregServer");
  ExecuteToolOnFile("regsvr32", on ? "/s /c" : "/s /u", "OvaDataPS");
  if (!on) SetEvents(true, true);
}

void ZRInstaller::PassOn(int argc, char** argv) {
  ExecuteProgramWithArguments("ZRPop3", argc, argv);
  ExecuteProgramWithArguments("ZRSmtp", argc, argv);
}

void ZRInstaller::Restart() {
  char stop[] = "-stop";
  char start[] = "-start";
  char* stopArgs[] = {nullptr, stop};
  char* startArgs[] = {nullptr, start};
  ExecuteProgramWithArguments("ZRPop3", 2, stopArgs);
  ExecuteProgramWithArguments("ZRSmtp", 2, stopArgs);
  ExecuteProgramWithArguments("ZRPop3", 2, startArgs);
  ExecuteProgramWithArguments("ZRSmtp", 2, startArgs);
}

bool ZRInstaller::IsRequest(const char* argument) {
  if (!argument) return false;
  for (const char* word : kWholeWords) {
    if (strcasecmp(argument, word) == 0) return true;
  }
  for (const char* word : kSwitchWords) {
    if (AfterOneCharacter(argument, word)) return true;
  }
  return false;
}

bool ZRInstaller::IsHelp(const char* argument) {
  return argument && (AfterOneCharacter(argument, "help") || AfterOneCharacter(argument, "?"));
}

void ZRInstaller::PrintUsage(FILE* out) {
  fputs(kUsage, out);
  fflush(out);
}

bool ZRInstaller::MayRun(const std::string& installFolder, std::string* group) {
  if (geteuid() == 0) return true;
  struct stat st;
  if (stat(installFolder.c_str(), &st) != 0) {
    // An installation not made yet is the caller's own to make.
    if (errno == ENOENT) return true;
    *group = "";
    return false;
  }
  if (st.st_uid == geteuid() || InGroup(st.st_gid)) return true;
  struct group* entry = getgrgid(st.st_gid);
  *group = entry ? entry->gr_name : std::to_string(st.st_gid);
  return false;
}

int ZRInstaller::Run(int argc, char** argv) {
  if (argc >= 2 && IsHelp(argv[1])) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc >= 2 && !IsRequest(argv[1])) {
    fprintf(stderr, "ZRInst: unknown request '%s'\n", argv[1]);
    PrintUsage(stderr);
    return kUsageError;
  }
  std::string group;
  bool mayRun = MayRun(places_.installFolder, &group);
  if (argc < 2) {
    // A run without a request still leaves its log, which tells an
    // administrator who looks in Log what the installer was asked.
    PrintUsage(stderr);
    if (mayRun) {
      if (zr::sys::RootDropPlan(nullptr, nullptr, places_.account.c_str()) == zr::sys::RootDrop::kServiceAccount &&
          !StartAgent())
        return kUsageError;
      OpenLog();
      if (argc >= 1 && argv[0]) Log("ZRInst : <%s>\r\n", argv[0]);
      Log("Invalid Argument\r\n");
      Log("Argument must be /Install or /Uninstall\r\n");
    }
    return kUsageError;
  }
  if (!mayRun) {
    if (group.empty())
      fprintf(stderr, "ZRInst: must be root or a member of the installation's group\n");
    else
      fprintf(stderr, "ZRInst: must be root or a member of group %s\n", group.c_str());
    return 1;
  }
  if (zr::sys::RootDropPlan(nullptr, nullptr, places_.account.c_str()) == zr::sys::RootDrop::kServiceAccount &&
      !StartAgent())
    return 1;
  if (!OpenEvents()) return 1;
  OpenLog();
  if (argc >= 1 && argv[0]) Log("ZRInst : <%s>\r\n", argv[0]);
  const char* request = argv[1];
  if (strcasecmp(request, "/Install") == 0) {
    Register(true);
  } else if (strcasecmp(request, "/Uninstall") == 0) {
    Register(false);
  } else if (strcasecmp(request, "/Register") == 0 || strcasecmp(request, "/Unregister") == 0) {
    Register(strcasecmp(request, "/Register") == 0);
    return failed_ ? 1 : 0;
  } else if (AfterOneCharacter(request, "stop")) {
    SetEvents(false, true);
  } else if (AfterOneCharacter(request, "restart")) {
    SetEvents(false, true);
    Restart();
    return failed_ ? 1 : 0;
  }
  PassOn(argc, argv);
  return failed_ ? 1 : 0;
}
