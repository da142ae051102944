// Holds the path lock of a file for a while: zrfile_lock <path> <ms> <ready-file>.
// Writes <ready-file> once the lock is held, then keeps the file open.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "ZRFile.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  ZRFile file;
  if (!file.FileOpen(argv[1], "a", true)) return 1;
  if (!file.FilePut("held\n")) return 4;
  if (FILE* ready = fopen(argv[3], "w")) fclose(ready);
  usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
  return file.FileClose() ? 0 : 3;
}
