// Helper process for the unique-number counter tests.
//
//   zrrtl_counter count <path> <n> <outFile>
//       draws n numbers from the counter at path, one per line into outFile
//   zrrtl_counter default-then <explicitPath> <outFile>
//       draws one number from the default counter, then one naming
//       explicitPath, and writes both
//   zrrtl_counter hold-mutex <readyFile>
//       takes the counter mutex, touches readyFile, sleeps until killed
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ZRKernelObjects.h"
#include "ZRRtlCounter.h"

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string cmd = argv[1];
  if (cmd == "count" && argc == 5) {
    int n = atoi(argv[3]);
    std::string out;
    for (int i = 0; i < n; ++i) out += std::to_string(ZRGetUniqueNumberI(argv[2], true)) + "\n";
    FILE* f = fopen(argv[4], "w");
    if (!f) return 1;
    fputs(out.c_str(), f);
    return fclose(f) == 0 ? 0 : 1;
  }
  if (cmd == "default-then" && argc == 4) {
    uint32_t a = ZRGetUniqueNumberI("", true);
    uint32_t b = ZRGetUniqueNumberI(argv[2], true);
    FILE* f = fopen(argv[3], "w");
    if (!f) return 1;
    fprintf(f, "%u %u\n", a, b);
    return fclose(f) == 0 ? 0 : 1;
  }
  if (cmd == "hold-mutex") {
    zr::sys::Handle h = zr::sys::CreateMutex(nullptr, false, "Global\\ZROva - Counter Mutex");
    if (!h || zr::sys::WaitForSingleObject(h, 5000) != zr::sys::kWaitObject0) return 2;
    FILE* f = fopen(argv[2], "w");
    if (f) fclose(f);
    for (;;) pause();
  }
  return 64;
}
