// Event log: syslog plus the event file (see ZREventLog.h).
#include "ZREventLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZRKernelObjects.h"
#include "ZRServiceAccount.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"
#include "ZRFileSys.h"

namespace zr::sys {

namespace {

struct EventMessage {
  uint32_t id;
  const char* text;
};

// The message table of the service events.
constexpr EventMessage kMessages[] = {
    {0x40020002, "The service is running."},
    {0x40020003, "The service has stopped."},
    {0x40020005, "The service was removed."},
    {0x4002000F, "The service is paused."},
    {0x40020011, "The service was asked to stop for a system shutdown."},
    {0x40020012, "The service is starting."},
    {0x40020013, "The service is pausing."},
    {0x40020014, "The service is continuing."},
    {0x40020015, "The service is stopping."},
    {0x40020016, "The service was asked to stop."},
    {0x40020017, "The service was asked to pause."},
    {0x40020018, "The service was asked to continue."},
    {0x4002001A, "A certificate and key can be used again."},
    {0x80020019, "A certificate or key cannot be used."},
    {0x8002001D, "A shared section was damaged; this process goes on with a private copy."},
    {0xC0020001, "The service failed."},
    {0xC0020006, "The service program path could not be found."},
    {0xC0020007, "The service could not be installed."},
    {0xC0020008, "The service could not be stopped."},
    {0xC0020009, "The service could not be removed."},
    {0xC002000A, "The service could not be opened."},
    {0xC002000B, "The service could not be paused."},
    {0xC002000C, "The service could not be continued."},
    {0xC002000D, "The service could not be started."},
    {0xC002000E, "The service manager could not be opened."},
    {0xC002001B, "A record that says what runs was refused."},
    {0xC002001C, "A program started by root could not act as the service account."},
};

struct ErrorMessage {
  uint32_t code;
  const char* text;
};

constexpr ErrorMessage kServiceErrors[] = {
    {87, "The parameter is incorrect."},
    {kErrorInvalidServiceControl, "The requested control is not valid for this service."},
    {kErrorServiceRequestTimeout, "The service did not respond to the start or control request in a timely fashion."},
    {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kErrorServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
    {kErrorServiceNotActive, "The service has not been started."},
    {kErrorServiceExists, "The specified service already exists."},
    {kErrorServiceSpecificError, "The service manager reported an error."},
    {kErrorProcessAborted, "The process terminated unexpectedly."},
    {kErrorCallNotImplemented, "This function is not supported on this system."},
    {kErrorTimeout, "This operation returned because the timeout period expired."},
};

std::mutex g_syslogMutex;
bool g_syslogOpen = false;
std::string g_syslogIdent;  // openlog keeps the pointer: never freed

const char* TypeName(uint16_t type) {
  switch (type) {
    case kEventLogErrorType: return "ERROR";
    case kEventLogWarningType: return "WARNING";
  }
  return "INFORMATION";
}

int SyslogPriority(uint16_t type) {
  switch (type) {
    case kEventLogErrorType: return LOG_ERR;
    case kEventLogWarningType: return LOG_WARNING;
  }
  return LOG_INFO;
}

std::string Clean(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

bool AppendLineHere(const std::string& line) {
  errno = 0;
  // The event file's folder is private: no other local user may plant a
  // file or a link where it is written.
  if (!EnsurePrivateFolder(LogDir())) {
    SetLastError(errno ? errno : EACCES);
    return false;
  }
  AppendFile file;
  if (!file.Open(EventLogPath(), 0640) || !file.Write(line.data(), line.size())) {
    SetLastError(errno ? errno : EIO);
    return false;
  }
  return true;
}

// Root writes only where root alone can change anything: into the
// service account's private folder its events (its refusals, first of
// all) are appended by a helper that is the account, waited for no longer
// than root waits on such helpers. Another user writes the line itself.
bool AppendLine(const std::string& line) {
  std::string ignored;
  if (geteuid() != 0 || ChangeableOnlyBy(LogDir(), uid_t(-1), nullptr, &ignored)) return AppendLineHere(line);
  int channel = -1;
  std::string why;
  pid_t child = ForkAsServiceAccount(&channel, &why);
  if (child == 0) _exit(geteuid() != 0 && AppendLineHere(line) ? 0 : 1);
  if (child < 0) {
    SetLastError(EACCES);
    return false;
  }
  close(channel);
  int status = 0;
  if (!AwaitHelper(child, kAccountHelperWaitMs, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    SetLastError(EIO);
    return false;
  }
  return true;
}

}  // namespace

bool OpenEventLog(const std::string& source) {
  std::lock_guard<std::mutex> lock(g_syslogMutex);
  if (g_syslogOpen) return false;
  g_syslogIdent = Clean(source);
  openlog(g_syslogIdent.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
  g_syslogOpen = true;
  return true;
}

std::string EventLogPath() { return JoinPath(LogDir(), "Application.log"); }

const char* EventMessageText(uint32_t eventId) {
  for (const auto& m : kMessages) {
    if (m.id == eventId) return m.text;
  }
  return "";
}

std::string ErrorText(uint32_t code) {
  if (code == 0) return std::string();
  for (const auto& e : kServiceErrors) {
    if (e.code == code) return e.text;
  }
  char buf[256];
  return std::string(strerror_r(int(code), buf, sizeof(buf)));
}

bool ReportEvent(const std::string& source, uint16_t type, uint16_t /*category*/,
                 uint32_t eventId, const std::vector<std::string>& strings) {
  char id[16];
  snprintf(id, sizeof(id), "[0x%08X]", eventId);
  std::string message = id;
  for (size_t i = 0; i < strings.size(); ++i) {
    message += i == 0 ? " " : ": ";
    message += Clean(strings[i]);
  }
  if (strings.empty() || strings.back().empty()) {
    message += strings.empty() ? " " : "";
    message += EventMessageText(eventId);
  }

  {
    std::lock_guard<std::mutex> lock(g_syslogMutex);
    syslog(SyslogPriority(type), "%s", message.c_str());
  }

  time_t now = time_t(Now());
  struct tm tm;
  gmtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + Clean(source) + "[" + std::to_string(getpid()) +
                     "] " + TypeName(type) + " " + message + "\n";
  return AppendLine(line);
}

}  // namespace zr::sys
