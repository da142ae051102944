// Works on the shared section from a separate process.
// usage: zrshare_worker inc <id> <count>        increments count times
//        zrshare_worker fill <table> <count> <tag>  stores count distinct texts
//        zrshare_worker expect <id> <value>    exit 0 when the counter equals value
//        zrshare_worker hold <seconds> <marker> stays attached for a while,
//                                              writing the marker once attached
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ZRShare.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  int a = atoi(argv[2]);
  int b = argc > 3 ? atoi(argv[3]) : 0;
  if (mode == "inc") {
    for (int i = 0; i < b; ++i) ZRShareIncrement(a);
    return 0;
  }
  if (mode == "fill") {
    if (argc < 5) return 2;
    for (int i = 0; i < b; ++i) {
      std::string text = std::string(argv[4]) + "." + std::to_string(i);
      if (ZRShareSetIp(a, text.c_str()) < 0) return 1;
    }
    return 0;
  }
  if (mode == "expect") {
    int32_t value = ZRShareGetCounter(a);
    if (value == b) return 0;
    fprintf(stderr, "counter %d is %d, expected %d\n", a, value, b);
    return 1;
  }
  if (mode == "hold") {
    if (argc < 4) return 2;
    ZRShareGetCounter(0);
    if (FILE* f = fopen(argv[3], "w")) {
      fputs("attached\n", f);
      fclose(f);
    }
    sleep(unsigned(a));
    return 0;
  }
  return 2;
}
