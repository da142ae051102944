// Dies of an integer division by zero.
#include <cstdlib>

#include "zrcrash_common.h"

volatile int g_zero = 0;

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  volatile int n = 10 / g_zero;
  return n;
}
