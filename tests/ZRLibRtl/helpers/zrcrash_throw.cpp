// Dies of an uncaught C++ exception, thrown on a second thread when asked
// ("--thread"), so that a thread the suite starts is covered too.
#include <stdexcept>
#include <thread>

#include "zrcrash_common.h"

__attribute__((noinline)) void ThrowIt() { throw std::runtime_error("mailbox index is corrupt"); }

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--thread") == 0) {
      std::thread worker([] {
        ZRExceptionHandlerThreadInit();
        ThrowIt();
      });
      worker.join();
    }
  }
  ThrowIt();
  return 0;
}
