// Daily log and trace output of the service shell (see ZRServiceLog.h).
//
// Until the suite's trace writer is linked in, the daily log line is written
// here in the writer's place and form: <program folder>/Log/<program>_
// <local date>.log, "<date> - <message>". Trace records are off, as the
// writer's trace switches are in every program of the suite.
#include "ZRServiceLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "ZRSys.h"

namespace {

void WriteDailyLog(const char* message) {
  std::string dir = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Log");
  if (!zr::sys::MakeDirs(dir, 0770)) return;
  time_t now = time_t(zr::sys::Now());
  struct tm tm;
  localtime_r(&now, &tm);
  char day[16], stamp[32];
  strftime(day, sizeof(day), "%Y%m%d", &tm);
  strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tm);
  std::string path = zr::sys::JoinPath(dir, zr::sys::ProgramName() + "_" + day + ".log");
  std::string line = std::string(stamp) + " - " + message + "\n";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return;
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

}  // namespace

void ServiceLog(const char* /*function*/, const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  WriteDailyLog(message);
}

void ServiceTrace(const char* /*function*/, const char* /*format*/, ...) {}
