// The fuzz target links neither the trace library nor the service shell:
// the class library's log lines are dropped.
#include "ZRLibOutput.h"

void ZRLibWriteLog(const char*, int, const char*, const char*, ...) {}
