/* A filter plug-in that exports only the last of the three entry points.
 * It appends "checked" to the message file it is given and asks to end the
 * message's handling (returns 1). */
#include <stdio.h>

__attribute__((visibility("default"))) int ZRDllCheckSpamAfter(const char* path) {
  FILE* file = fopen(path, "a");
  if (!file) return 0;
  fputs("checked\n", file);
  fclose(file);
  return 1;
}
