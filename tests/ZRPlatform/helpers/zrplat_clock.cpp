// Helper process for the clock tests.
//
//   zrplat_clock <outFile> <goFile>
//       writes "<moved> <now>" (ClockMoved as 0/1, Now in seconds) into
//       <outFile>.1, waits until goFile exists (10 s at most), then writes
//       a second such line into outFile
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "ZRSys.h"

namespace {

std::string Line() {
  return std::to_string(zr::sys::ClockMoved() ? 1 : 0) + " " + std::to_string(zr::sys::Now()) + "\n";
}

bool Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fputs(text.c_str(), f);
  return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  if (!Write(std::string(argv[1]) + ".1", Line())) return 1;
  for (int i = 0; i < 1000 && access(argv[2], F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Write(argv[1], Line()) ? 0 : 1;
}
