// Sets one named event of the installation (ZR_SYSROOT), as an
// administrator's tool does to wake a thread of a running service.
// Argument: the event's name ("ZRPop3 - Statistic Event"). Exit 0 when set.
#include "ZREvent.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ZREvent event;
  if (!event.OpenCreate(argv[1], false, false)) return 1;
  return event.Set("zrpop3_set_event", __LINE__) ? 0 : 1;
}
