// Sets a named event of the installation (ZR_SYSROOT), as another program
// does to wake a thread of the SMTP service at once:
//   zrretr_event "ZRSmtp - Retriever Event"
// Exit code 0 when the event was opened and set, 1 otherwise.
#include <cstdio>

#include "ZREvent.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zrretr_event <event name>\n");
    return 1;
  }
  ZREvent event;
  if (!event.OpenCreate(argv[1], false, false)) return 1;
  return event.Set("zrretr_event", __LINE__) ? 0 : 1;
}
