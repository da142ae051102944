// Dies in the run-time library's self-test crash, one call below main, with
// a local that the report's locals section must show.
#include "ZRLibRtl.h"
#include "zrcrash_common.h"

__attribute__((noinline)) void CallCrash() {
  volatile int crashMarker = 4242;
  ZRTestCrash();
  crashMarker = crashMarker + 1;
}

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  CallCrash();
  return 0;
}
