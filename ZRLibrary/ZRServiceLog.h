// The service shell's two outputs besides the event log: lines of the
// program's daily log (ServiceLog) and trace records (ServiceTrace), both
// printf-style with the calling function's name. Thread-safe; a line that
// cannot be written is dropped.
#pragma once

#include "ZRExport.h"

void ServiceLog(const char* function, const char* format, ...) ZR_PRINTF(2, 3);
void ServiceTrace(const char* function, const char* format, ...) ZR_PRINTF(2, 3);
