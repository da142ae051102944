// Installs its own SIGSEGV handler before the crash reporter is registered,
// then crashes: the earlier handler must still run after the report. It
// leaves a mark in the file named by argv[1] and ends the process with 42.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "ZRExceptionHandler.h"

static const char* g_mark = nullptr;
volatile int* volatile g_nowhere = nullptr;

static void EarlierHandler(int, siginfo_t*, void*) {
  int fd = open(g_mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    (void)!write(fd, "chained", 7);
    close(fd);
  }
  _exit(42);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_mark = argv[1];
  struct sigaction action = {};
  action.sa_sigaction = EarlierHandler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
  ZRExceptionHandlerSetLocals(false);
  ZRExceptionHandler handler;
  *g_nowhere = 1;
  return 0;
}
