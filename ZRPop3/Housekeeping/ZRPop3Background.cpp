// The background threads of the mail-access service (see
// ZRPop3Background.h). The statistics, cleaner and saver threads are not
// part of the program yet: nothing starts.
#include "ZRPop3Background.h"

#include "ServicePop3.h"

void StartPop3BackgroundThreads(ServicePop3&) {}

void StopPop3BackgroundThreads() {}
