// The daily-log line of an SMTP session ("TSM: ..."): formatted into 1024
// characters, every control character turned into '?' (peer text never
// brings a line end or an escape into the log). Thread-safe.
#pragma once

#include "ZRExport.h"

namespace zrsmtp {

void SessionLog(const char* format, ...) ZR_PRINTF(1, 2);

}  // namespace zrsmtp
