// Helper process for the kernel-object tests.
//
//   zrplat_kobj wait-event <name> <timeoutMs> <readyFile>
//       opens the event, touches readyFile, waits; exit 0 signalled, 1 timed out
//   zrplat_kobj hold-mutex <name> <readyFile>
//       takes the mutex, touches readyFile, sleeps until killed
//   zrplat_kobj hold-semaphore <name> <readyFile>
//       takes one unit, touches readyFile, sleeps until killed
//   zrplat_kobj set-event-and-hold <name> <readyFile>
//       creates a manual-reset event, sets it, touches readyFile, sleeps
// Exit 2 when the object cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ZRKernelObjects.h"

using namespace zr::sys;

namespace {

void Touch(const char* path) {
  FILE* f = fopen(path, "w");
  if (f) fclose(f);
}

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  std::string cmd = argv[1];
  const char* name = argv[2];
  if (cmd == "wait-event" && argc == 5) {
    Handle h = OpenEvent(name);
    if (!h) return 2;
    Touch(argv[4]);
    uint32_t r = WaitForSingleObject(h, atoi(argv[3]));
    CloseHandle(h);
    return r == kWaitObject0 ? 0 : 1;
  }
  if (cmd == "hold-mutex") {
    Handle h = CreateMutex(nullptr, false, name);
    if (!h || WaitForSingleObject(h, kInfinite) == kWaitFailed) return 2;
    Touch(argv[3]);
    SleepForever();
  }
  if (cmd == "hold-semaphore") {
    Handle h = OpenSemaphore(name);
    if (!h || WaitForSingleObject(h, 5000) != kWaitObject0) return 2;
    Touch(argv[3]);
    SleepForever();
  }
  if (cmd == "set-event-and-hold") {
    Handle h = CreateEvent(nullptr, true, false, name);
    if (!h || !SetEvent(h)) return 2;
    Touch(argv[3]);
    SleepForever();
  }
  return 64;
}
