// Dies of a stack overflow: endless recursion that the compiler cannot turn
// into a loop.
#include "zrcrash_common.h"

volatile int g_sink = 0;
volatile bool g_stop = false;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char block[512];
  block[0] = static_cast<char>(depth);
  g_sink = block[0];
  if (g_stop) return depth;
  return Recurse(depth + 1) + block[0];
}

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  return Recurse(0);
}
