// Dies by abort(): a signal outside the table of exception codes.
#include <cstdlib>

#include "zrcrash_common.h"

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  abort();
}
