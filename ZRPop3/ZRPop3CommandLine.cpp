// The program entry of ZRPop3 (see ZRPop3CommandLine.h).
#include "ZRPop3CommandLine.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <strings.h>
#include <unistd.h>

#include "ServicePop3.h"
#include "ZRCOMClient.h"

namespace {

int Result(bool ok) { return ok ? 0 : 1; }

ServicePop3& Service() { return *ServicePop3::GetInstance(); }

int Debug(int, char**) { return Result(Service().StartRun()); }

// The switches, in the order they are tried.
constexpr ZRPop3CommandLine::Switch kSwitches[] = {
    {"debug", 0, "Pop3 Service - Debugging...\r\n", &Debug},
};

// The word after its first character ("-x", "/x" and "+x" are all "x").
const char* SwitchWord(const char* argument) { return argument && *argument ? argument + 1 : ""; }

}  // namespace

const ZRPop3CommandLine::Switch* ZRPop3CommandLine::Switches(size_t* count) {
  if (count) *count = std::size(kSwitches);
  return kSwitches;
}

const ZRPop3CommandLine::Switch* ZRPop3CommandLine::Find(const char* argument) {
  const char* word = SwitchWord(argument);
  for (const Switch& s : kSwitches) {
    if (strcasecmp(word, s.word) == 0) return &s;
  }
  return nullptr;
}

int ZRPop3CommandLine::Run(int argc, char** argv) {
  ZRCOMClient::CreateGlobalInstance();
  ServicePop3::GetInstance();
  tzset();
  const Switch* command = argc >= 2 ? Find(argv[1]) : nullptr;
  if (!command) {
    printf("Pop3 Service - Service Launching...\r\n");
    fflush(stdout);
    return Service().Launch();
  }
  if (argc - 2 < command->needs) return 1;
  printf("%s", command->banner);
  fflush(stdout);
  int code = command->action(argc, argv);
  fflush(stdout);
  return code;
}

void ZRPop3CommandLine::Exit(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
