// Shared start of the crash helper programs: the module's static handler,
// no core files, "--no-locals" to leave gdb out (it takes seconds), and
// "--ignore-sigchld" to behave like a daemon that never waits for children.
#pragma once

#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "ZRExceptionHandler.h"

static ZRExceptionHandler g_exceptionHandler;

inline void CrashHelperStart(int argc, char** argv) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-locals") == 0) ZRExceptionHandlerSetLocals(false);
    if (strcmp(argv[i], "--ignore-sigchld") == 0) signal(SIGCHLD, SIG_IGN);
  }
}
