// Scrambles or unscrambles one text in a process of its own, so tests can
// show that separate programs of one installation read each other's output.
//   zrcrypt_cells enc|dec <text> <output file> [16]
#include <cstdio>
#include <cstring>
#include <vector>

#include "ZRRtlCrypt.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  bool encode = std::strcmp(argv[1], "enc") == 0;
  bool use16Bit = argc > 4;
  const char* text = argv[2];
  std::vector<char> out(encode ? ZRCryptSize(text) + 1 : std::strlen(text) + 1);
  if (encode)
    ZRCryptString(text, out.data(), out.size(), use16Bit);
  else
    ZRDeCryptString(text, out.data(), out.size(), use16Bit);
  FILE* f = std::fopen(argv[3], "wb");
  if (!f) return 3;
  std::fputs(out.data(), f);
  return std::fclose(f) == 0 ? 0 : 3;
}
