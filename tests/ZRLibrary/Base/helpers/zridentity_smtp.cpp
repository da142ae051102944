// Helper: a program that defines the SMTP identity and reads it from a
// static object built before main.
//   zridentity_smtp <outFile>
#include <cstdio>
#include <string>

#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

namespace {
struct EarlyReader {
  std::string seen;
  EarlyReader() {
    const ZRProgramIdentity& id = ZRGetProgramIdentity();
    seen = std::string(id.name) + " " + std::to_string(id.counterFamily) + " " + ZRProgramEventOwner();
  }
} g_early;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = fopen(argv[1], "w");
  if (!f) return 1;
  fprintf(f, "before main: %s", g_early.seen.c_str());
  fclose(f);
  return 0;
}
