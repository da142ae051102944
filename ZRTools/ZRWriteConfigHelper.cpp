// Writes the settings-keyword catalogue (every key of both services'
// settings tables and of the desktop programs' GUI settings) into the file
// named by its argument; the build ships the result beside the programs.
#include <cstdio>
#include <string>

#include "ZRSettingsCatalogue.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ZRWriteConfigHelper <output file>\n");
    return 2;
  }
  std::string text = ZRSettingsCatalogue::Generate();
  FILE* out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  if (fclose(out) != 0 || !written) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
