// Helper process for the INI tests.
//
//   zrplat_ini put-many <file> <section> <prefix> <count>
//       writes keys <prefix>0 .. <prefix><count-1> one call each; exit 0 when all succeeded
//   zrplat_ini get <file> <section> <key>
//       prints the key's value as the programs read it (no newline); exit 1
//       when the key is not there
//   zrplat_ini put-forever <file> <readyFile>
//       rewrites keys of one file in a loop until killed, touching readyFile
//       once the first round is committed (a slow start must not look like
//       a lost file)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZRIni.h"

using namespace zr::sys;

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string cmd = argv[1];
  std::string file = argv[2];
  if (cmd == "get" && argc == 5) {
    std::string value;
    if (!IniGet(argv[3], argv[4], value, file)) return 1;
    fputs(value.c_str(), stdout);
    return 0;
  }
  if (cmd == "put-many" && argc == 6) {
    int count = atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      std::string key = std::string(argv[4]) + std::to_string(i);
      if (!IniPutString(argv[3], key.c_str(), ("value of " + key).c_str(), file)) return 1;
    }
    return 0;
  }
  if (cmd == "put-forever" && argc == 4) {
    std::string filler(200, 'x');
    for (unsigned i = 0;; ++i) {
      IniBatch batch(file);
      if (!batch.Begin()) return 1;
      for (int k = 0; k < 50; ++k)
        if (!batch.Put("Group " + std::to_string(k % 5), "Key" + std::to_string(k), filler + std::to_string(i)))
          return 1;
      bool committed = batch.Commit();
      if (i == 0) {
        if (!committed) return 1;
        FILE* f = fopen(argv[3], "w");
        if (f) fclose(f);
      }
    }
  }
  return 64;
}
