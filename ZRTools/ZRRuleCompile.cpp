// ZRRuleCompile: checks a message-rule file as the SMTP service compiles
// it. After a successful compile it prints "Successfully Compiled" and the
// rule's canonical text. A failed compile prints its reason on stderr: the
// numbered syntax message with its line and column in the file (the daily
// log also gets the syntax line), or
// why there was nothing to compile (the file cannot be read or is empty,
// the rule has no name).
//
//   ZRRuleCompile <rules file>     exit code 0 when it compiles, else 1
//   ZRRuleCompile -h               this text
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRRuleProgram.h"
#include "ZRServiceAccount.h"

int main(int argc, char** argv) {
  // Started by root: the service account before anything is read.
  zr::sys::DropRootFirst(argc, argv);
  bool help = argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
  if (argc != 2 || help) {
    fprintf(help ? stdout : stderr, "usage: %s <rules file>\nCompiles a message-rule file and prints its canonical text.\n",
            argv[0]);
    return help ? 0 : 1;
  }
  ZRRuleProgram program;
  if (!program.Compile(argv[1])) {
    std::string reason = *program.GetStatus() ? program.GetErrorText() : program.GetFailure();
    fprintf(stderr, "%s\r\n", reason.c_str());
    return 1;
  }
  printf("%s\r\n", program.GetStatus());
  program.Print();
  fflush(stdout);
  return 0;
}
