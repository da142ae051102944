// Service-manager client: systemd and local back-ends (see ZRServiceManager.h).
#include "ZRServiceManager.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <mutex>
#include <optional>
#include <set>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZREventLog.h"
#include "ZRKernelObjects.h"
#include "ZRPathCheck.h"
#include "ZRProcessRights.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"
#include "ZRFileSys.h"

extern char** environ;

namespace zr::sys {

namespace {

constexpr int kSystemctlTimeoutMs = 120000;
constexpr int kStartNoticeMs = 30000;  // how long a local start may take to report
constexpr int kControlAnswerMs = 30000;  // and a service to answer a control
constexpr int kExitWaitMs = 30000;  // and a stopped one to be gone
constexpr size_t kOutputLimit = 65536;

int PidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signo) {
  return int(syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0));
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool HasControlChars(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Creates a file that must not exist yet and writes it whole, with exactly
// the mode (whatever the umask: every user of the suite reads a record).
bool CreateExclusive(const std::string& path, const std::string& data, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Fail(errno == EEXIST ? kErrorServiceExists : uint32_t(errno));
  fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      unlink(path.c_str());
      return Fail(uint32_t(err));
    }
    done += size_t(n);
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(path.c_str());
    return Fail(uint32_t(err));
  }
  return true;
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> p;
  for (const auto& a : argv) p.push_back(const_cast<char*>(a.c_str()));
  p.push_back(nullptr);
  return p;
}

// Runs a program (looked up on PATH) with a fixed argv, stdin on /dev/null,
// stdout captured, stderr inherited. Returns the exit code, or -1 with
// LastError() when it could not run or ran out of time (it is then killed).
int RunProgram(const std::vector<std::string>& argv, std::string* output,
               int timeoutMs = kSystemctlTimeoutMs) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    SetLastError(uint32_t(errno));
    return -1;
  }
  Fd readEnd(pipefd[0]);
  Fd writeEnd(pipefd[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(uint32_t(rc));
    return -1;
  }
  close(writeEnd.fd);
  writeEnd.fd = -1;

  int64_t deadline = MonotonicMs() + timeoutMs;
  std::string out;
  bool timedOut = false;
  for (;;) {
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd p = {readEnd.fd, POLLIN, 0};
    int n = poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timedOut = n == 0;
      break;
    }
    char buf[4096];
    ssize_t got = read(readEnd.fd, buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() < kOutputLimit) out.append(buf, size_t(got));
  }
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = out;
  if (timedOut) {
    SetLastError(kErrorServiceRequestTimeout);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  SetLastError(kErrorServiceSpecificError);
  return -1;
}

// The accepted controls check shared by both back-ends: the service writes
// what it accepts into its status file.
bool ControlAccepted(const ServiceStatus& status, uint32_t control) {
  if (control == kServiceControlStop) {
    if (status.controlsAccepted & kServiceAcceptStop) return true;
    return Fail(status.state == kServiceStartPending ? kErrorServiceCannotAcceptCtrl
                                                     : kErrorInvalidServiceControl);
  }
  if (control == kServiceControlPause || control == kServiceControlContinue) {
    if (status.controlsAccepted & kServiceAcceptPauseContinue) return true;
    return Fail(kErrorInvalidServiceControl);
  }
  return Fail(kErrorInvalidServiceControl);
}

int SignalForControl(uint32_t control) {
  switch (control) {
    case kServiceControlStop: return SIGTERM;
    case kServiceControlPause: return SIGUSR1;
    case kServiceControlContinue: return SIGUSR2;
  }
  return 0;
}

// --- local back-end -------------------------------------------------------------------

std::string LocalRecordDir() { return JoinPath(RecordDir(), "services"); }

// The suite's service account, when it exists and owns the installation
// (the package's layout); "" otherwise (a developer's tree, a test's).
std::string DefaultServiceUser() {
  Account account;
  if (!FindAccount(kServiceAccount, &account)) return std::string();
  struct stat st;
  if (stat(ProgramFolder().c_str(), &st) != 0 || st.st_uid != account.uid) return std::string();
  return kServiceAccount;
}

// A record root will not act on: said in the event log and on stderr (the
// console of whoever asked), with the record and the reason.
bool RefuseRecord(const std::string& record, const std::string& reason) {
  ReportRefusedRecord(record, reason);
  return Fail(kErrorAccessDenied);
}

// Who a service of a record runs as: unchanged (the caller already is that
// user, or no user applies), another user (only root may switch, and only
// to the service account), or a refusal.
bool RunsAs(const ServiceConfig& c, const std::string& record, std::optional<DetachedIdentity>* as) {
  std::string user = c.user.empty() ? DefaultServiceUser() : c.user;
  if (user.empty()) return true;
  DetachedIdentity identity;
  if (!IdentityOf(user, &identity)) return Fail(kErrorServiceLogonFailed);
  if (geteuid() == 0 && user != kServiceAccount)
    return RefuseRecord(record, "asks to run as '" + user + "'; root starts a service as " +
                                    std::string(kServiceAccount) + " only");
  // The service account restarting its own services keeps the capability
  // it was started with.
  if (identity.uid == geteuid()) return true;
  if (geteuid() != 0) return Fail(kErrorAccessDenied);
  *as = identity;
  return true;
}

class LocalManager final : public ServiceManager {
 public:
  ServiceBackend Backend() const override { return ServiceBackend::Local; }

  bool Install(const ServiceConfig& c) override {
    if (!ServiceNameOk(c.name) || c.program.empty() || c.program[0] != '/' ||
        HasControlChars(c.program) || HasControlChars(c.displayName) || HasControlChars(c.user))
      return Fail(kErrorInvalidParameter);
    std::string text = "[Service]\nPath=" + c.program + "\nDisplayName=" + c.displayName +
                       "\nStartType=" + (c.automatic ? "auto" : "demand") + "\nUser=" + c.user +
                       "\n";
    return CreateExclusive(LocalServiceRecordPath(c.name), text, 0644);
  }

  bool Remove(const std::string& name) override {
    if (!ServiceNameOk(name)) return Fail(kErrorServiceDoesNotExist);
    if (unlink(LocalServiceRecordPath(name).c_str()) != 0)
      return Fail(errno == ENOENT ? kErrorServiceDoesNotExist : uint32_t(errno));
    // The status of a process that is gone; root deletes nothing in the
    // group's folder (a status naming no process reads as stopped), only in
    // an installation of its own.
    ServiceStatus s;
    bool mayDelete = geteuid() != 0 || RootsOwnInstallation();
    if (mayDelete && ReadServiceStatus(name, s) && !ServiceProcessAlive(s))
      unlink(ServiceStatusPath(name).c_str());
    return true;
  }

  bool Exists(const std::string& name) override {
    return ServiceNameOk(name) && FileExists(LocalServiceRecordPath(name));
  }

  bool ReadConfig(const std::string& name, ServiceConfig& config) override {
    if (!ServiceNameOk(name)) return Fail(kErrorServiceDoesNotExist);
    std::string record = LocalServiceRecordPath(name);
    std::string why;
    if (!FileExists(record)) return Fail(kErrorServiceDoesNotExist);
    if (!RootMayTrust(record, &why)) return RefuseRecord(record, why);
    std::string text;
    if (!ReadSmallFile(record, text, 65536))
      return Fail(errno == ENOENT ? kErrorServiceDoesNotExist : uint32_t(errno));
    ServiceConfig c;
    c.name = name;
    ForEachRecordLine(text, [&c](const std::string& key, const std::string& value) {
      if (key == "Path") c.program = value;
      else if (key == "DisplayName") c.displayName = value;
      else if (key == "StartType") c.automatic = value == "auto";
      else if (key == "User") c.user = value;
    });
    if (c.program.empty()) return Fail(kErrorServiceDoesNotExist);
    config = c;
    return true;
  }

  bool Start(const std::string& name) override {
    ServiceConfig c;
    if (!ReadConfig(name, c)) return false;
    ServiceStatus s;
    if (Query(name, s) && s.state != kServiceStopped) return Fail(kErrorServiceAlreadyRunning);
    std::string record = LocalServiceRecordPath(name);
    std::optional<DetachedIdentity> as;
    if (!RunsAs(c, record, &as)) return false;
    std::string why;
    if (!RootMayStart(c.program, &why)) return RefuseRecord(record, why);
    if (!AwaitExit(s)) return false;
    pid_t pid = SpawnDetached({c.program}, as ? &*as : nullptr);
    if (pid < 0) return false;
    return AwaitFirstReport(name, pid);
  }

  bool Control(const std::string& name, uint32_t control) override {
    int signo = SignalForControl(control);
    if (signo == 0) return Fail(kErrorInvalidServiceControl);
    if (!Exists(name)) return Fail(kErrorServiceDoesNotExist);
    ServiceStatus s;
    if (geteuid() == 0) {
      // Root signals only a process it has verified and holds.
      Fd pidfd;
      if (!RootsStatus(name, &s, &pidfd.fd)) return false;
      if (s.state == kServiceStopped || pidfd.fd < 0) return Fail(kErrorServiceNotActive);
      if (!ControlAccepted(s, control)) return false;
      if (PidfdSendSignal(pidfd.fd, signo) != 0)
        return Fail(errno == ESRCH ? kErrorServiceNotActive : uint32_t(errno));
      return AwaitAnswer(name, s, pidfd.fd);
    }
    // A service that reported STOPPED is stopped, even while its process
    // is still on its way out.
    if (!ReadServiceStatus(name, s) || s.state == kServiceStopped || !ServiceProcessAlive(s))
      return Fail(kErrorServiceNotActive);
    if (!ControlAccepted(s, control)) return false;
    // Hold the process by a pidfd, then check again that it is the one the
    // status names: a recycled pid can no longer slip in between.
    Fd pidfd(PidfdOpen(s.pid));
    if (pidfd.fd < 0) return Fail(errno == ESRCH ? kErrorServiceNotActive : uint32_t(errno));
    if (!ServiceProcessAlive(s)) return Fail(kErrorServiceNotActive);
    if (PidfdSendSignal(pidfd.fd, signo) != 0)
      return Fail(errno == ESRCH ? kErrorServiceNotActive : uint32_t(errno));
    return AwaitAnswer(name, s, pidfd.fd);
  }

  bool Query(const std::string& name, ServiceStatus& status) override {
    if (!Exists(name)) return Fail(kErrorServiceDoesNotExist);
    ServiceStatus s;
    if (geteuid() == 0) {
      if (!RootsStatus(name, &s, nullptr)) return false;
      status = s;
      return true;
    }
    if (!ReadServiceStatus(name, s)) {
      status = ServiceStatus();
      return true;
    }
    if (s.state != kServiceStopped && !ServiceProcessAlive(s)) {
      // The process died without reporting: it is stopped, and as the
      // Windows manager does for a crash, it says so in the exit code.
      s.state = kServiceStopped;
      s.controlsAccepted = 0;
      if (s.win32ExitCode == 0) s.win32ExitCode = kErrorProcessAborted;
    }
    status = s;
    return true;
  }

  bool Restart(const std::vector<std::string>&) override {
    // A restart of ourselves needs a helper that outlives us; the caller
    // runs one with SpawnDetached.
    return Fail(kErrorCallNotImplemented);
  }

 private:
  // Root's view of a service. The status file is the group's to write, so
  // it counts only where the process it names runs the record's program
  // as the user the manager runs the service as; otherwise the service's
  // process is looked for by what it runs (and the status that named
  // another process is refused, in the event log), and without one the
  // service is stopped. *pidfd, when asked for, holds the process.
  bool RootsStatus(const std::string& name, ServiceStatus* status, int* pidfd) {
    ServiceConfig c;
    if (!ReadConfig(name, c)) return false;
    std::string record = LocalServiceRecordPath(name);
    std::optional<DetachedIdentity> as;
    if (!RunsAs(c, record, &as)) return false;
    uid_t uid = as ? as->uid : geteuid();
    ServiceStatus s;
    bool reported = ReadServiceStatus(name, s);
    int held = -1;
    if (reported && s.pid > 0) {
      std::string why;
      held = VerifiedServiceProcess(s.pid, c.program, uid, &why);
      if (held < 0 && s.state != kServiceStopped && ProcessRunning(s.pid))
        ReportRefusedRecord(ServiceStatusPath(name), why);
    }
    // (A service that reported STOPPED is stopped, even while its process
    // is still on its way out.)
    if (held < 0) {
      for (pid_t pid : ServiceProcessesOf(c.program, uid)) {
        held = VerifiedServiceProcess(pid, c.program, uid, nullptr);
        if (held < 0) continue;
        // Its own report is gone: it runs, and takes a stop as every
        // service does.
        s = ServiceStatus();
        s.state = kServiceRunning;
        s.controlsAccepted = kServiceAcceptStop | kServiceAcceptShutdown;
        s.pid = pid;
        break;
      }
    }
    if (held < 0 && reported && s.state != kServiceStopped) {
      // Died without reporting, or never the service's.
      s.state = kServiceStopped;
      s.controlsAccepted = 0;
      if (s.win32ExitCode == 0) s.win32ExitCode = kErrorProcessAborted;
    } else if (held < 0 && !reported) {
      s = ServiceStatus();
    }
    if (pidfd) *pidfd = held;
    else if (held >= 0) close(held);
    *status = s;
    return true;
  }

  // A control is answered by a new report (the service reports at least
  // its current state again) or by the process ending; the Windows manager
  // likewise returns from a control once the handler has run.
  bool AwaitAnswer(const std::string& name, const ServiceStatus& before, int pidfd) {
    int64_t deadline = MonotonicMs() + kControlAnswerMs;
    while (MonotonicMs() < deadline) {
      ServiceStatus s;
      if (ReadServiceStatus(name, s) && (s.pid != before.pid || s.sequence != before.sequence))
        return true;
      struct pollfd p = {pidfd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) return true;
    }
    return Fail(kErrorServiceRequestTimeout);
  }

  // A service that reported STOPPED may still be on its way out, holding
  // its instance lock: a new process would find the lock taken and end.
  // Waits until the old one is gone.
  bool AwaitExit(const ServiceStatus& stopped) {
    if (!ServiceProcessAlive(stopped)) return true;
    Fd pidfd(PidfdOpen(stopped.pid));
    // Gone meanwhile, or its pid now another process's.
    if (pidfd.fd < 0 || !ServiceProcessAlive(stopped)) return true;
    // The pidfd turns readable when the process ends: one wait, resumed
    // only after a signal.
    int64_t deadline = MonotonicMs() + kExitWaitMs;
    for (int64_t left = kExitWaitMs; left > 0; left = deadline - MonotonicMs()) {
      struct pollfd p = {pidfd.fd, POLLIN, 0};
      if (poll(&p, 1, int(left)) > 0) return true;
    }
    return Fail(kErrorServiceRequestTimeout);
  }

  // Waits until the new process writes its first status, or dies.
  bool AwaitFirstReport(const std::string& name, pid_t pid) {
    Fd pidfd(PidfdOpen(pid));
    int64_t deadline = MonotonicMs() + kStartNoticeMs;
    while (MonotonicMs() < deadline) {
      ServiceStatus s;
      if (ReadServiceStatus(name, s) && s.pid == pid) return true;
      if (pidfd.fd < 0) return Fail(kErrorProcessAborted);
      struct pollfd p = {pidfd.fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        // Exited: it may still have reported before it went.
        if (ReadServiceStatus(name, s) && s.pid == pid) return true;
        return Fail(kErrorProcessAborted);
      }
    }
    return Fail(kErrorServiceRequestTimeout);
  }
};

// --- systemd back-end -----------------------------------------------------------------

std::string UnitName(const std::string& name) { return name + ".service"; }

// A value for a unit file: quoted, with '%' escaped from specifier expansion.
std::string UnitQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string UnitPlain(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool SystemctlOk(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = RunProgram(argv, output);
  if (rc == 0) return true;
  if (rc > 0) SetLastError(kErrorServiceSpecificError);
  return false;
}

class SystemdManager final : public ServiceManager {
 public:
  ServiceBackend Backend() const override { return ServiceBackend::Systemd; }

  bool Install(const ServiceConfig& c) override {
    if (!ServiceNameOk(c.name)) return Fail(kErrorInvalidParameter);
    if (Packaged(c.name)) {
      if (Enabled(c.name)) return Fail(kErrorServiceExists);
      return SystemctlOk({"enable", UnitName(c.name)});
    }
    std::string text = SystemdUnitText(c);
    if (text.empty()) return false;
    if (!CreateExclusive(SystemdUnitPath(c.name), text, 0644)) return false;
    if (!SystemctlOk({"daemon-reload"})) return false;
    if (c.automatic && !SystemctlOk({"enable", UnitName(c.name)})) return false;
    return true;
  }

  bool Remove(const std::string& name) override {
    if (!Exists(name)) return Fail(kErrorServiceDoesNotExist);
    SystemctlOk({"disable", UnitName(name)});  // also fine when it was not enabled
    if (Packaged(name)) return Enabled(name) ? Fail(kErrorServiceSpecificError) : true;
    if (unlink(SystemdUnitPath(name).c_str()) != 0) return Fail(uint32_t(errno));
    return SystemctlOk({"daemon-reload"});
  }

  bool Exists(const std::string& name) override {
    if (!ServiceNameOk(name)) return false;
    if (FileExists(SystemdUnitPath(name))) return true;
    return Packaged(name) && Enabled(name);
  }

  bool ReadConfig(const std::string& name, ServiceConfig& config) override {
    if (!Exists(name)) return Fail(kErrorServiceDoesNotExist);
    config = ServiceConfig();
    config.name = name;
    return true;
  }

  bool Start(const std::string& name) override {
    if (!Exists(name)) return Fail(kErrorServiceDoesNotExist);
    ServiceStatus s;
    if (Query(name, s) && s.state == kServiceRunning) return Fail(kErrorServiceAlreadyRunning);
    return SystemctlOk({"start", UnitName(name)});
  }

  bool Control(const std::string& name, uint32_t control) override {
    int signo = SignalForControl(control);
    if (signo == 0) return Fail(kErrorInvalidServiceControl);
    if (!Exists(name)) return Fail(kErrorServiceDoesNotExist);
    ServiceStatus s;
    if (!Query(name, s)) return false;
    if (s.state == kServiceStopped) return Fail(kErrorServiceNotActive);
    if (control == kServiceControlStop) return SystemctlOk({"stop", UnitName(name)});
    if (!ControlAccepted(s, control)) return false;
    return SystemctlOk({"kill", "-s", signo == SIGUSR1 ? "SIGUSR1" : "SIGUSR2",
                        "--kill-whom=main", UnitName(name)});
  }

  bool Query(const std::string& name, ServiceStatus& status) override {
    if (!ServiceNameOk(name)) return Fail(kErrorServiceDoesNotExist);
    std::string out;
    if (!SystemctlOk({"show", "-p", "LoadState", "-p", "ActiveState", "-p", "MainPID",
                      UnitName(name)},
                     &out))
      return false;
    std::string load, active;
    pid_t mainPid = 0;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      if (line.rfind("LoadState=", 0) == 0) load = line.substr(10);
      else if (line.rfind("ActiveState=", 0) == 0) active = line.substr(12);
      else if (line.rfind("MainPID=", 0) == 0) mainPid = pid_t(atoi(line.c_str() + 8));
    }
    if (load == "not-found") return Fail(kErrorServiceDoesNotExist);
    ServiceStatus s;
    if (active == "activating") s.state = kServiceStartPending;
    else if (active == "active" || active == "reloading") s.state = kServiceRunning;
    else if (active == "deactivating") s.state = kServiceStopPending;
    else s.state = kServiceStopped;
    // The service's own report is finer (pending states, paused, accepted
    // controls) when it comes from the process systemd runs.
    ServiceStatus own;
    if (s.state != kServiceStopped && ReadServiceStatus(name, own) && own.pid == mainPid &&
        ServiceProcessAlive(own))
      s = own;
    s.pid = mainPid;
    status = s;
    return true;
  }

  bool Restart(const std::vector<std::string>& names) override {
    std::vector<std::string> args = {"restart", "--no-block"};
    for (const auto& n : names) {
      if (!ServiceNameOk(n)) return Fail(kErrorInvalidParameter);
      args.push_back(UnitName(n));
    }
    return SystemctlOk(args);
  }

 private:
  // A packaged unit, and no unit of our own under /etc shadowing it.
  static bool Packaged(const std::string& name) {
    return FileExists(PackagedUnitPath(name)) && !FileExists(SystemdUnitPath(name));
  }
  static bool Enabled(const std::string& name) {
    return RunProgram({"systemctl", "is-enabled", "--quiet", UnitName(name)}, nullptr) == 0;
  }
};

bool CanWriteFolder(const std::string& dir, mode_t mode) {
  if (!MakeDirs(dir, mode)) return Fail(uint32_t(errno ? errno : EACCES));
  if (access(dir.c_str(), W_OK) != 0) return Fail(uint32_t(errno));
  return true;
}

}  // namespace

std::string LocalServiceRecordPath(const std::string& name) {
  return JoinPath(LocalRecordDir(), name + ".ini");
}

std::vector<std::string> LocalServiceNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(LocalRecordDir().c_str());
  if (!dir) return names;
  while (struct dirent* e = readdir(dir)) {
    std::string file = e->d_name;
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".ini") != 0) continue;
    std::string name = file.substr(0, file.size() - 4);
    if (ServiceNameOk(name)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string SystemdUnitPath(const std::string& name) {
  return JoinPath(SysRoot(), "etc/systemd/system/" + UnitName(name));
}

std::string PackagedUnitPath(const std::string& name) {
  return JoinPath(SysRoot(), "lib/systemd/system/" + UnitName(name));
}

namespace {

// What confines a packaged service (ServiceConfig::sandbox). The service
// writes its installation, and under the system root its records
// (/etc/quillmere), named objects and status (/run/quillmere) and the
// fallback log (/var/log/quillmere); those three may not exist yet.
std::string SandboxText(const ServiceConfig& c) {
  const char* envHome = getenv("ZR_HOME");
  std::string home = !c.home.empty() ? c.home : (envHome ? envHome : "");
  std::string writable;
  if (!home.empty()) writable += UnitPlain(home);
  for (const std::string& folder : {EtcDir(), RunDir(), LogDir()}) writable += " -" + UnitPlain(folder);
  std::string t;
  t += "NoNewPrivileges=yes\n";
  t += std::string("CapabilityBoundingSet=") + (!c.user.empty() && c.bindsPorts ? "CAP_NET_BIND_SERVICE" : "") + "\n";
  t += "ProtectSystem=strict\n";
  t += "ReadWritePaths=" + writable + "\n";
  t += "PrivateTmp=yes\nPrivateDevices=yes\nProtectHome=yes\n";
  t += "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\n";
  t += "RestrictNamespaces=yes\nRestrictRealtime=yes\nLockPersonality=yes\n";
  t += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  // A call outside the set fails with EPERM instead of killing the service.
  t += "SystemCallArchitectures=native\nSystemCallFilter=@system-service\nSystemCallErrorNumber=EPERM\n";
  return t;
}

}  // namespace

std::string SystemdUnitText(const ServiceConfig& c) {
  if (!ServiceNameOk(c.name) || c.program.empty() || c.program[0] != '/' ||
      HasControlChars(c.program) || HasControlChars(c.displayName) || HasControlChars(c.user) ||
      (!c.user.empty() && !ServiceNameOk(c.user)) || (!c.group.empty() && !ServiceNameOk(c.group)) ||
      HasControlChars(c.home) || (c.umask & ~0777) != 0 ||
      (c.sandbox && c.home.find(' ') != std::string::npos)) {
    SetLastError(kErrorInvalidParameter);
    return std::string();
  }
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + UnitPlain(c.displayName.empty() ? c.name : c.displayName) + "\n";
  t += "After=network-online.target\nWants=network-online.target\n\n";
  t += "[Service]\n";
  t += "Type=notify\n";
  t += "ExecStart=" + UnitQuote(c.program) + "\n";
  // The service finds its installation and machine-wide places as the
  // installer did.
  for (const char* var : {"ZR_HOME", "ZR_SYSROOT"}) {
    const char* v = getenv(var);
    if (strcmp(var, "ZR_HOME") == 0 && !c.home.empty()) v = c.home.c_str();
    if (v && *v && !HasControlChars(v)) t += "Environment=" + UnitQuote(std::string(var) + "=" + v) + "\n";
  }
  t += "Restart=on-failure\n";
  t += "KillMode=mixed\n";
  t += "TimeoutStopSec=60\n";
  t += "LimitNOFILE=65536\n";
  if (!c.user.empty()) {
    t += "User=" + c.user + "\n";
    if (!c.group.empty()) t += "Group=" + c.group + "\n";
    if (c.bindsPorts) t += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  }
  if (c.umask != 0) {
    char mask[16];
    snprintf(mask, sizeof(mask), "%04o", unsigned(c.umask));
    t += std::string("UMask=") + mask + "\n";
  }
  if (c.sandbox) t += SandboxText(c);
  t += "\n[Install]\nWantedBy=multi-user.target\n";
  return t;
}

bool IdentityOf(const std::string& user, DetachedIdentity* identity) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (user.empty() || getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  DetachedIdentity id;
  id.uid = entry.pw_uid;
  id.gid = entry.pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(size_t(count));
  id.groups = groups;
  *identity = id;
  return true;
}

// Becomes the identity (between fork and exec, or in a process about to
// give up root): only system calls (no allocation, no locks). The bounding set is emptied first, while the
// process still may; then groups, group and user (keeping the permitted
// capabilities over the switch when one is to stay), checked; then the one
// capability raised as ambient so that it survives the exec. False with
// errno on the first step that fails.
bool BecomeIdentity(const DetachedIdentity& as) {
  constexpr int kKeep = CAP_NET_BIND_SERVICE;
  for (int cap = 0; cap < 64; ++cap) {
    if (as.bindPorts && cap == kKeep) continue;
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      if (errno == EINVAL) break;  // past the kernel's last capability
      return false;
    }
  }
  if (as.bindPorts && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
  if (setgroups(as.groups.size(), as.groups.data()) != 0) return false;
  if (setresgid(as.gid, as.gid, as.gid) != 0) return false;
  if (setresuid(as.uid, as.uid, as.uid) != 0) return false;
  if (getuid() != as.uid || geteuid() != as.uid || getgid() != as.gid || getegid() != as.gid) {
    errno = EPERM;
    return false;
  }
  if (as.uid != 0 && setuid(0) == 0) {
    errno = EPERM;
    return false;
  }
  if (as.bindPorts) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = data[0].inheritable = 1u << kKeep;
    if (syscall(SYS_capset, &header, data) != 0) return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, kKeep, 0, 0) != 0) return false;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  umask(as.umask);
  return true;
}

pid_t SpawnDetached(const std::vector<std::string>& argv, const DetachedIdentity* as) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  if (as && geteuid() != 0 && as->uid != geteuid()) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  // Everything the children use is prepared here: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<char*> args = ArgvPointers(argv);
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    if (strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) envStore.push_back(*e);
  }
  std::vector<char*> env = ArgvPointers(envStore);
  // Two pipes: the intermediate child sends the real child's pid through
  // one, the real child an exec failure through the other. With one pipe a
  // fast exec failure could arrive before the pid and be taken for it.
  int pipefd[2];
  int errfd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    SetLastError(uint32_t(errno));
    return -1;
  }
  if (pipe2(errfd, O_CLOEXEC) != 0) {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    SetLastError(uint32_t(err));
    return -1;
  }
  pid_t first = fork();
  if (first < 0) {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    close(errfd[0]);
    close(errfd[1]);
    SetLastError(uint32_t(err));
    return -1;
  }
  if (first == 0) {
    // Intermediate child: a new session, then the real child, whose pid
    // goes back through the pipe; we leave at once so it is nobody's child.
    close(pipefd[0]);
    close(errfd[0]);
    setsid();
    pid_t second = fork();
    if (second == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      int keep = errfd[1];
      if (keep > 3) syscall(SYS_close_range, 3, keep - 1, 0);
      syscall(SYS_close_range, keep + 1, ~0U, 0);
      if (chdir("/") != 0 || (as && !BecomeIdentity(*as))) {
        int err = errno;
        ssize_t ignored = write(keep, &err, sizeof(err));
        (void)ignored;
        _exit(127);
      }
      execve(args[0], args.data(), env.data());
      int err = errno;
      ssize_t ignored = write(keep, &err, sizeof(err));
      (void)ignored;
      _exit(127);
    }
    ssize_t ignored = write(pipefd[1], &second, sizeof(second));
    (void)ignored;
    _exit(second < 0 ? 1 : 0);
  }
  close(pipefd[1]);
  close(errfd[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = -1;
  int execErr = 0;
  ssize_t n;
  while ((n = read(pipefd[0], &child, sizeof(child))) < 0 && errno == EINTR) {
  }
  close(pipefd[0]);
  if (n != ssize_t(sizeof(child)) || child <= 0) {
    close(errfd[0]);
    SetLastError(EAGAIN);
    return -1;
  }
  // The pipe closes on a successful exec; an error number means it failed.
  while ((n = read(errfd[0], &execErr, sizeof(execErr))) < 0 && errno == EINTR) {
  }
  close(errfd[0]);
  if (n == ssize_t(sizeof(execErr))) {
    SetLastError(uint32_t(execErr));
    return -1;
  }
  return child;
}

std::string RecordDir() { return JoinPath(SysRoot(), "var/lib/quillmere"); }

bool RootMayTrust(const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& what, const std::string& reason) {
    if (why) *why = what + ": " + reason;
    return false;
  };
  if (geteuid() != 0) return true;
  if (path.empty() || path[0] != '/') return refuse(path, "not an absolute path");
  std::vector<std::string> parts;
  for (size_t at = 1; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "." || part == "..") return refuse(path, "names '.' or '..'");
    if (!part.empty()) parts.push_back(part);
    at = slash + 1;
  }
  if (parts.empty()) return refuse(path, "not a file");
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse("/", strerror(errno));
  std::string walked;
  for (size_t i = 0;; ++i) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int err = errno;
      close(fd);
      return refuse(walked.empty() ? "/" : walked, strerror(err));
    }
    bool last = i == parts.size();
    std::string here = walked.empty() ? "/" : walked;
    if (st.st_uid != 0) {
      close(fd);
      return refuse(here, "not owned by root");
    }
    if (last) {
      close(fd);
      if (!S_ISREG(st.st_mode)) return refuse(here, "not a regular file");
      if (st.st_mode & 022) return refuse(here, "writable by others than root");
      return true;
    }
    if ((st.st_mode & 022) && !(st.st_mode & S_ISVTX)) {
      close(fd);
      return refuse(here, "a folder others than root can write");
    }
    walked += "/" + parts[i];
    int next = openat(fd, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(fd);
    if (next < 0) return refuse(walked, strerror(err));
    struct stat link;
    if (fstat(next, &link) == 0 && S_ISLNK(link.st_mode)) {
      close(next);
      return refuse(walked, "a symbolic link");
    }
    if (i + 1 < parts.size() && !S_ISDIR(link.st_mode)) {
      close(next);
      return refuse(walked, "not a folder");
    }
    fd = next;
  }
}

void ReportRefusedRecord(const std::string& record, const std::string& reason) {
  // Once per process and reason: a client asks again at every call.
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>;  // never freed: threads may report at exit
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said->insert(record + '\n' + reason).second) return;
  }
  fprintf(stderr, "%s: refused: %s\n", record.c_str(), reason.c_str());
  ReportEvent(ProgramName(), kEventLogErrorType, 0, kEventRecordRefused, {record, reason, ""});
}

bool MakeRecordFolder(const std::string& dir) {
  if (!MakeDirs(dir, 0755)) return Fail(uint32_t(errno ? errno : EACCES));
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0755) chmod(dir.c_str(), 0755);
  return true;
}

bool ServiceAccountIdentity(DetachedIdentity* identity) {
  std::string user = DefaultServiceUser();
  if (user.empty() || !IdentityOf(user, identity)) return false;
  identity->bindPorts = false;
  return true;
}

std::string ProgramTree() {
  // The folder that holds this library (bin in a build, lib in the
  // package), and the tree above it: /opt/quillmere in the package.
  Dl_info info;
  std::string library;
  if (!dladdr(reinterpret_cast<void*>(&ProgramTree), &info) || !info.dli_fname ||
      !ResolvePath(info.dli_fname, &library))
    return std::string();
  std::string folder = library.substr(0, library.rfind('/'));
  std::string tree = folder.substr(0, folder.rfind('/'));
  return tree.empty() ? std::string("/") : tree;
}

bool RootMayStart(const std::string& program, std::string* why) {
  if (geteuid() != 0) return true;
  std::string resolved;
  if (!ResolvePath(program, &resolved) || resolved != program) {
    if (why) *why = program + ": not a plain path to an existing program (a link, '..' or missing)";
    return false;
  }
  std::string tree = ProgramTree();
  if (tree.empty() || tree == "/" || !PathWithin(resolved, tree)) {
    if (why) *why = program + ": not among the installation's programs (" + tree + ")";
    return false;
  }
  return RootMayTrust(program, why);
}

bool ProcessRunning(pid_t pid) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  char text[512] = {};
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return true;
  // "<pid> (<name>) <state> ...": the name may hold blanks and parentheses.
  const char* nameEnd = strrchr(text, ')');
  if (!nameEnd || nameEnd[1] != ' ') return true;
  char state = nameEnd[2];
  return state != 'Z' && state != 'X';
}

ServiceBackend ServiceManager::DefaultBackend() {
  const char* forced = getenv("ZR_SERVICE_BACKEND");
  if (forced && strcmp(forced, "local") == 0) return ServiceBackend::Local;
  if (forced && strcmp(forced, "systemd") == 0) return ServiceBackend::Systemd;
  if (geteuid() == 0 && FileExists("/run/systemd/system")) return ServiceBackend::Systemd;
  return ServiceBackend::Local;
}

ServiceBackend ServiceManager::BackendFor(const std::string& name) {
  const char* forced = getenv("ZR_SERVICE_BACKEND");
  if (forced && (strcmp(forced, "local") == 0 || strcmp(forced, "systemd") == 0)) return DefaultBackend();
  if (!ServiceNameOk(name)) return DefaultBackend();
  if (FileExists(LocalServiceRecordPath(name))) return ServiceBackend::Local;
  if (FileExists("/run/systemd/system") &&
      (FileExists(SystemdUnitPath(name)) || FileExists(PackagedUnitPath(name))))
    return ServiceBackend::Systemd;
  return DefaultBackend();
}

std::unique_ptr<ServiceManager> ServiceManager::Open(bool forChanges) {
  return Open(DefaultBackend(), forChanges);
}

std::unique_ptr<ServiceManager> ServiceManager::Open(ServiceBackend backend, bool forChanges) {
  if (backend == ServiceBackend::Systemd) {
    if (forChanges && !CanWriteFolder(JoinPath(SysRoot(), "etc/systemd/system"), 0755)) return nullptr;
    return std::make_unique<SystemdManager>();
  }
  if (forChanges) {
    // The records say what the local back-end starts: their folder is
    // writable by its owner only, and readable by every user of the suite.
    if (!MakeRecordFolder(RecordDir()) || !MakeRecordFolder(LocalRecordDir()) ||
        !CanWriteFolder(LocalRecordDir(), 0755))
      return nullptr;
  }
  return std::make_unique<LocalManager>();
}

}  // namespace zr::sys
