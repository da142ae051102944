// The crash reporter's instance of libZRShare.so (see ZRExceptionHandler.h): a
// program that links this library is armed from the moment it loads.
#include "ZRExceptionHandler.h"

#if !ZR_CRASH_REPORTER_STANDS_ASIDE
namespace {
ZRExceptionHandler g_moduleCrashReporter;
}  // namespace
#endif
