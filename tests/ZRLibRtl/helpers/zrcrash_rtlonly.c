/* A C program linked to libZRLibRtl.so alone, holding no crash reporter of
 * its own: the library's instance must arm it.
 *   zrcrash_rtlonly [--no-locals]   dies in the library's self-test crash
 *   zrcrash_rtlonly --restore       exits 0 when the process was armed at
 *                                   start and dropping the one registration
 *                                   gives SIGSEGV its default action back */
#include <signal.h>
#include <stdbool.h>
#include <string.h>
#include <sys/resource.h>

void ZRTestCrash(void);
void ZRExceptionHandlerUnregister(void);
void ZRExceptionHandlerSetLocals(bool enabled);

static int Restore(void) {
  struct sigaction action;
  if (sigaction(SIGSEGV, NULL, &action) != 0) return 3;
  if (!(action.sa_flags & SA_ONSTACK) || !(action.sa_flags & SA_SIGINFO)) return 4;
  ZRExceptionHandlerUnregister();
  if (sigaction(SIGSEGV, NULL, &action) != 0) return 3;
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL ? 0 : 5;
}

int main(int argc, char** argv) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--restore") == 0) return Restore();
    if (strcmp(argv[i], "--no-locals") == 0) ZRExceptionHandlerSetLocals(false);
  }
  ZRTestCrash();
  return 1;
}
