// The SMTP session's log lines (see ZRSmtpSessionLog.h).
#include "ZRSmtpSessionLog.h"

#include <cstdarg>
#include <cstdio>

#include "ZRLibTrace.h"

namespace zrsmtp {

void SessionLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  for (char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) *p = '?';
  WriteLogDll(__FILE__, __LINE__, "ZRThreadSmtp", "%s", text);
}

}  // namespace zrsmtp
