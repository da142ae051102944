// Helper process for the named-object class tests.
//
//   zrnamed_objects set-event <owner> <name>
//       opens the owner's event and sets it; exit 0
//   zrnamed_objects hold-mutex <name> <readyFile>
//       takes the mutex (named form), touches readyFile, sleeps until killed
//   zrnamed_objects hold-write <name> <readyFile> <holdMs>
//       takes the write lock, touches readyFile, holds it holdMs, releases
//   zrnamed_objects lock-mutex <name> <timeoutMs>
//       Lock on the mutex; exit 0 when had (a time-out ends the process)
//   zrnamed_objects static-held <name>
//       locks a static mutex and returns; its destructor runs at exit
//   zrnamed_objects dacl <outFile>
//       opens an event; writes "<attributes or null> <mode of its file>"
//   zrnamed_objects identity <outFile>
//       writes "<name> <counter family> <event owner>" of the default identity
//   zrnamed_objects event-and-log <name> <text>
//       creates the named event (a failure ends the program, exit 1) and
//       writes the text as a line of the daily log
// Exit 2 on a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "ZREvent.h"
#include "ZRLibOutput.h"
#include "ZRMutex.h"
#include "ZRProgramIdentity.h"
#include "ZRRessourceLock.h"
#include "ZRSecurityAttributes.h"

namespace {

void Touch(const char* path) {
  FILE* f = fopen(path, "w");
  if (f) fclose(f);
}

bool Is(const char* a, const char* b) { return strcmp(a, b) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* cmd = argv[1];
  if (Is(cmd, "set-event") && argc == 4) {
    ZREvent ev;
    ev.OpenCreateForOwner(argv[2], argv[3], false, false);
    return ev.Set("zrnamed_objects::main", __LINE__) ? 0 : 1;
  }
  if (Is(cmd, "hold-mutex") && argc == 4) {
    ZRMutex m(argv[2]);
    if (!m.Lock("zrnamed_objects::main", __LINE__, 1000)) return 1;
    Touch(argv[3]);
    for (;;) pause();
  }
  if (Is(cmd, "hold-write") && argc == 5) {
    ZRRessourceLock rw(argv[2], 16);
    if (!rw.Lock4Write("zrnamed_objects::main", __LINE__, 1000)) return 1;
    Touch(argv[3]);
    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[4])));
    return rw.UnLock4Write() ? 0 : 1;
  }
  if (Is(cmd, "lock-mutex") && argc == 4) {
    ZRMutex m(argv[2]);
    return m.Lock("zrnamed_objects::main", __LINE__, atoi(argv[3])) ? 0 : 1;
  }
  if (Is(cmd, "static-held") && argc == 3) {
    static ZRMutex held(argv[2]);
    return held.Lock("zrnamed_objects::main", __LINE__, 1000) ? 0 : 1;
  }
  if (Is(cmd, "dacl") && argc == 3) {
    ZREvent ev;
    ev.OpenCreateNamed("dacl", true, false);
    struct stat st {};
    stat(zr::sys::KernelObjectPath("Global\\ZROva - Event - dacl").c_str(), &st);
    FILE* f = fopen(argv[2], "w");
    if (!f) return 1;
    ZRSecurityAttributes sa(false, false);
    fprintf(f, "%s %o", sa.GetAttributes() ? "attributes" : "null", st.st_mode & 0777);
    fclose(f);
    return 0;
  }
  if (Is(cmd, "identity") && argc == 3) {
    FILE* f = fopen(argv[2], "w");
    if (!f) return 1;
    const ZRProgramIdentity& id = ZRGetProgramIdentity();
    fprintf(f, "%s %d %s", id.name, id.counterFamily, ZRProgramEventOwner().c_str());
    fclose(f);
    return 0;
  }
  if (Is(cmd, "event-and-log") && argc == 4) {
    ZREvent ev;
    ev.OpenCreateNamed(argv[2], true, false);
    ZRLibWriteLog(__FILE__, __LINE__, "zrnamed_objects::main", "%s", argv[3]);
    return 0;
  }
  return 2;
}
