// Service host: status file, single-instance lock, control thread, sd_notify
// (see ZRServiceHost.h).
#include "ZRServiceHost.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "ZRSys.h"
#include "ZRFileSys.h"

namespace zr::sys {

namespace {

// Control thread wake-up: a real-time signal sent only to that thread.
int WakeSignal() { return SIGRTMIN + 5; }

// One set serves blocking and waiting alike. The wake signal belongs to it because its default
// action would end the process; blocked, it stays pending until sigwaitinfo takes it.
void ControlSignals(sigset_t* set) {
  sigemptyset(set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(set, s);
  sigaddset(set, WakeSignal());
}


bool WriteAll(int fd, const std::string& data) { return zr::sys::WriteAll(fd, data.data(), data.size()); }

// Text without a leading number gives 0. Callers that cast to uint32_t keep only the low 32 bits.
uint64_t ToU64(const std::string& v) { return strtoull(v.c_str(), nullptr, 10); }

}  // namespace

const char* ServiceStateName(uint32_t state) {
  switch (state) {
    case kServiceStopped: return "SERVICE_STOPPED";
    case kServiceStartPending: return "SERVICE_START_PENDING";
    case kServiceStopPending: return "SERVICE_STOP_PENDING";
    case kServiceRunning: return "SERVICE_RUNNING";
    case kServiceContinuePending: return "SERVICE_CONTINUE_PENDING";
    case kServicePausePending: return "SERVICE_PAUSE_PENDING";
    case kServicePaused: return "SERVICE_PAUSED";
  }
  return "SERVICE_UNKNOWN";
}

std::string ServiceStatusPath(const std::string& service) {
  return JoinPath(RunDir(), service + ".status");
}

std::string ServiceLockPath(const std::string& service) {
  return JoinPath(RunDir(), service + ".lock");
}

// With '/' excluded, a name joined to RunDir() cannot lead into another folder: "a.b" passes,
// "a/b" and ".a" do not.
bool ServiceNameOk(const std::string& service) {
  if (service.empty() || service.size() > 64 || service[0] == '.') return false;
  for (unsigned char c : service) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::string stat;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", stat, 4096)) return 0;
  // The command name may hold blanks and ')': the fields start after the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = stat.c_str() + close + 1;
  while (*p == ' ') ++p;
  if (*p == 'Z' || *p == 'X') return 0;  // exited, not yet reaped
  // Field 3 (state) is the first after ')'; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    if (!*p) return 0;
  }
  // The loop skips the 19 fields 3 to 21 and leaves p at the blank before field 22, which strtoull
  // skips before it reads the digits.
  return strtoull(p, nullptr, 10);
}

std::string ProcessExecutable(pid_t pid) {
  if (pid <= 0) return std::string();
  return ExecutableLinkTarget("/proc/" + std::to_string(pid) + "/exe");
}

// A status with start time 0 never counts as alive, since 0 also stands for "no such process". An
// empty executable on either side leaves the decision to the start time.
bool ServiceProcessAlive(const ServiceStatus& status) {
  if (status.pid <= 0) return false;
  uint64_t start = ProcessStartTime(status.pid);
  if (start == 0 || start != status.startTime) return false;
  // The executable cannot always be read (another user's process); the
  // start time alone then identifies it.
  std::string exe = ProcessExecutable(status.pid);
  return exe.empty() || status.exe.empty() || exe == status.exe;
}

bool WriteServiceStatus(const std::string& service, const ServiceStatus& in) {
  if (!ServiceNameOk(service)) {
    SetLastError(EINVAL);
    return false;
  }
  // The counter is shared by all threads and services of the process and starts again at 1 in a
  // new one. A reader looking for a new report must therefore compare the pid as well, as
  // AwaitAnswer in the service manager does.
  static std::atomic<uint64_t> sequence{0};
  ServiceStatus s = in;
  s.sequence = ++sequence;
  if (s.pid == 0) s.pid = getpid();
  // Only the caller's own process is looked up; a status naming another pid keeps the start time
  // and executable it was given.
  if (s.startTime == 0 && s.pid == getpid()) s.startTime = ProcessStartTime(s.pid);
  if (s.exe.empty() && s.pid == getpid()) s.exe = ExecutablePath();

  // Only fields of bounded length go through the buffer, and even at their largest they take less
  // than a quarter of it. The executable and reason are appended to the string instead, so they
  // cannot be cut off here.
  char text[1024];
  snprintf(text, sizeof(text),
           "state=%u\nstate_name=%s\ncontrols_accepted=%u\ncheck_point=%u\nwait_hint=%u\n"
           "win32_exit_code=%u\nservice_exit_code=%u\npid=%d\nstart_time=%llu\n",
           s.state, ServiceStateName(s.state), s.controlsAccepted, s.checkPoint, s.waitHint,
           s.win32ExitCode, s.serviceExitCode, int(s.pid),
           static_cast<unsigned long long>(s.startTime));
  std::string data = text;
  data += "sequence=" + std::to_string(s.sequence) + "\n";
  data += "exe=" + s.exe + "\n";
  if (!s.reason.empty()) {
    // A line break inside the reason would start a new record line: "x\nstate=4" would be read
    // back as a state. Replaced, it becomes "x?state=4" and stays one value.
    std::string reason = s.reason.substr(0, kServiceReasonMax);
    for (char& c : reason)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    data += "reason=" + reason + "\n";
  }

  std::string dir = RunDir();
  if (!MakeSharedFolder(dir)) {
    SetLastError(errno);
    return false;
  }
  std::string path = ServiceStatusPath(service);
  // The pid and thread id keep concurrent writers off each other's temporary file. It lies in the
  // same folder as the target because rename cannot cross file systems.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    SetLastError(errno);
    return false;
  }
  bool ok = WriteAll(fd, data);
  int err = errno;
  // Close can still report a failed write, and such a file must not replace the good record. An
  // earlier error takes precedence over this one.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    SetLastError(err);
  }
  return ok;
}

// The caller's status is assigned only on success. Keys missing from the file keep their defaults,
// so a record without a state reads as stopped; unknown keys such as state_name are ignored.
bool ReadServiceStatus(const std::string& service, ServiceStatus& status) {
  if (!ServiceNameOk(service)) {
    SetLastError(EINVAL);
    return false;
  }
  // The file is the group's: a link or a FIFO put in its place is not
  // read (nor waited on), and no more than a status's size is.
  int fd = OpenRegularFile(ServiceStatusPath(service), false);
  if (fd < 0) {
    SetLastError(errno);
    return false;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before appending, so short reads can bring the text to at most 8191 +
    // 8192 = 16383 bytes.
    if (n <= 0 || text.size() >= 8192) break;
    text.append(buffer, size_t(n));
  }
  close(fd);
  ServiceStatus s;
  ForEachRecordLine(text, [&s](const std::string& key, const std::string& value) {
    if (key == "state") s.state = uint32_t(ToU64(value));
    else if (key == "controls_accepted") s.controlsAccepted = uint32_t(ToU64(value));
    else if (key == "check_point") s.checkPoint = uint32_t(ToU64(value));
    else if (key == "wait_hint") s.waitHint = uint32_t(ToU64(value));
    else if (key == "win32_exit_code") s.win32ExitCode = uint32_t(ToU64(value));
    else if (key == "service_exit_code") s.serviceExitCode = uint32_t(ToU64(value));
    else if (key == "pid") s.pid = pid_t(ToU64(value));
    else if (key == "start_time") s.startTime = ToU64(value);
    else if (key == "sequence") s.sequence = ToU64(value);
    else if (key == "exe") s.exe = value;
    else if (key == "reason") s.reason = value;
  });
  status = s;
  return true;
}

// The split is at the first '=', so "exe=/opt/a=b" gives the value "/opt/a=b". The last line needs
// no line break, and repeated keys are all passed on in file order.
void ForEachRecordLine(const std::string& text,
                       const std::function<void(const std::string&, const std::string&)>& take) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos) take(line.substr(0, eq), line.substr(eq + 1));
  }
}

bool NotifyServiceManager(const std::string& message) {
  const char* where = getenv("NOTIFY_SOCKET");
  if (!where || !*where) return true;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  size_t len = strlen(where);
  if (len >= sizeof(addr.sun_path) || (where[0] != '/' && where[0] != '@')) {
    SetLastError(EINVAL);
    return false;
  }
  memcpy(addr.sun_path, where, len);
  if (where[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
  // Abstract names are delimited by length alone, so a counted terminator would become part of the
  // name. With sun_path at offset 2, "@abc" gives 6 and "/run/x" gives 2 + 6 + 1 = 9.
  socklen_t addrLen = socklen_t(offsetof(struct sockaddr_un, sun_path) + len);
  if (where[0] == '/') addrLen += 1;  // with the terminator

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(errno);
    return false;
  }
  ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                     reinterpret_cast<struct sockaddr*>(&addr), addrLen);
  int err = errno;
  close(fd);
  if (n != ssize_t(message.size())) {
    SetLastError(n < 0 ? err : EMSGSIZE);
    return false;
  }
  return true;
}

// --- ServiceHost ---------------------------------------------------------------------

ServiceHost::ServiceHost(std::string service) : service_(std::move(service)) {}

// The thread uses this object's members, so it is joined before they go; destroying a joinable
// std::thread would terminate the program. The lock is released last, once no handler can still be
// running.
ServiceHost::~ServiceHost() {
  StopControlThread();
  if (lockFd_ >= 0) close(lockFd_);
}

bool ServiceHost::Lock() {
  if (lockFd_ >= 0) return true;
  if (!ServiceNameOk(service_)) {
    SetLastError(EINVAL);
    return false;
  }
  if (!MakeSharedFolder(RunDir())) {
    SetLastError(errno);
    return false;
  }
  std::string path = ServiceLockPath(service_);
  // The lock belongs to the open file, not to the file's existence, so a leftover lock file does
  // no harm. O_CLOEXEC keeps an executed program from holding the lock on.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    SetLastError(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    SetLastError(err == EWOULDBLOCK ? kErrorServiceAlreadyRunning : uint32_t(err));
    return false;
  }
  lockFd_ = fd;
  return true;
}

// SignalForControl in the service manager is the reverse mapping for stop, pause and continue;
// change both together.
uint32_t ServiceHost::ControlForSignal(int signo) {
  switch (signo) {
    case SIGTERM:
    case SIGINT: return kServiceControlStop;
    case SIGUSR1: return kServiceControlPause;
    case SIGUSR2: return kServiceControlContinue;
    case SIGHUP: return kServiceControlParamChange;
  }
  return 0;
}

bool ServiceHost::BlockControlSignals(bool block) {
  sigset_t set;
  ControlSignals(&set);
  int rc = pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
  if (rc != 0) SetLastError(uint32_t(rc));
  return rc == 0;
}

// While a control thread exists, a second call returns true and keeps the first handler.
bool ServiceHost::StartControlThread(ControlHandler handler) {
  if (thread_.joinable()) return true;
  sigset_t set;
  ControlSignals(&set);
  // Blocking comes before the thread starts so that it inherits the mask; a signal arriving in
  // between stays pending for sigwaitinfo.
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) {
    SetLastError(uint32_t(rc));
    return false;
  }
  handler_ = std::move(handler);
  stopping_ = false;
  try {
    thread_ = std::thread([this] { ControlLoop(); });
  } catch (const std::system_error& e) {
    SetLastError(uint32_t(e.code().value()));
    return false;
  }
  return true;
}

// Must not be called from the handler, which runs on the very thread that is joined here.
void ServiceHost::StopControlThread() {
  if (!thread_.joinable()) return;
  // The flag is set before the signal: the other way round, the loop could take the wake-up, find
  // the flag still false and wait again.
  stopping_ = true;
  pthread_kill(thread_.native_handle(), WakeSignal());
  thread_.join();
}

void ServiceHost::ControlLoop() {
  sigset_t set;
  ControlSignals(&set);
  while (!stopping_) {
    siginfo_t info;
    int signo = sigwaitinfo(&set, &info);
    if (signo < 0) continue;  // EINTR
    if (stopping_) break;
    uint32_t control = ControlForSignal(signo);
    // The handler runs in ordinary thread context, so it may lock and allocate. Controls are
    // handled one at a time, and a repeat of a standard signal already pending is merged into one
    // call.
    if (control != 0 && handler_) handler_(control);
  }
}

}  // namespace zr::sys
