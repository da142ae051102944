// Waits for both services' change events of one table file, as the
// services do:
//   zrlibdyn_waiter <table file path> [wait-ms]
// Prints "ready" once both events are open, then "<owner> set" for each
// event that is set within the wait; exits 0 when both were set.
#include <cstdio>
#include <cstdlib>

#include "ZREvent.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int waitMs = argc > 2 ? atoi(argv[2]) : 20000;
  const char* owners[] = {"ZRSmtpServer", "ZRPop3Server"};
  ZREvent events[2];
  for (int i = 0; i < 2; ++i)
    if (!events[i].OpenCreateForOwner(owners[i], argv[1], false, false)) return 3;
  printf("ready\n");
  fflush(stdout);
  int set = 0;
  for (int i = 0; i < 2; ++i) {
    if (events[i].LockOrReturn("zrlibdyn_waiter", __LINE__, waitMs)) {
      printf("%s set\n", owners[i]);
      ++set;
    }
  }
  fflush(stdout);
  return set == 2 ? 0 : 1;
}
