// Dies writing through a null pointer, two calls below main, with a local
// that the report's locals section must show.
#include "zrcrash_common.h"

volatile char* volatile g_nowhere = nullptr;

__attribute__((noinline)) void CrashNow(const char* text) {
  for (int i = 0; text[i]; ++i) g_nowhere[i] = text[i];
}

__attribute__((noinline)) void CallCrash() {
  volatile int crashMarker = 4242;
  CrashNow("crash test");
  crashMarker = crashMarker + 1;
}

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  CallCrash();
  return 0;
}
