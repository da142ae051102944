// ZRRuleCompile: checks a message-rule file as the SMTP service compiles
// it. The first line is the compile's status: "Successfully Compiled", or
// the numbered syntax message (the daily log also gets the syntax line);
// after a successful compile the rule's canonical text follows.
//
//   ZRRuleCompile <rules file>     exit code 0 when it compiles, else 1
//   ZRRuleCompile -h               this text
#include <cstdio>
#include <cstring>

#include "ZRRuleProgram.h"

int main(int argc, char** argv) {
  bool help = argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
  if (argc != 2 || help) {
    fprintf(help ? stdout : stderr, "usage: %s <rules file>\nCompiles a message-rule file and prints its canonical text.\n",
            argv[0]);
    return help ? 0 : 1;
  }
  ZRRuleProgram program;
  bool compiled = program.Compile(argv[1]);
  printf("%s\r\n", program.GetStatus());
  if (compiled) program.Print();
  fflush(stdout);
  return compiled ? 0 : 1;
}
