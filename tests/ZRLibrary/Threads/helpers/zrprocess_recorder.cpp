// Records how it was started: its arguments, working folder and pid, one a
// line, into the file named by $ZR_RECORDER_FILE (written to a temporary name
// and renamed, so a reader never sees half of it). Exits with $ZR_RECORDER_EXIT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* out = getenv("ZR_RECORDER_FILE");
  if (!out) return 2;
  std::string tmp = std::string(out) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return 2;
  for (int i = 0; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
  char cwd[4096];
  fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  fprintf(f, "pid=%d\n", static_cast<int>(getpid()));
  fclose(f);
  rename(tmp.c_str(), out);
  const char* code = getenv("ZR_RECORDER_EXIT");
  return code ? atoi(code) : 0;
}
