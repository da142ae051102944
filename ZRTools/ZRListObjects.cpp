// ZRListObjects: lists the named events, mutexes and semaphores of the
// installation's machine-wide folder with their state and the number of
// open handles. An object with no handle was left by a crash and is made
// afresh by the next program that opens it.
//
//   ZRListObjects            one line per object
//   ZRListObjects -h         this text
#include <cstdio>
#include <cstring>

#include "ZRKernelObjectList.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"

int main(int argc, char** argv) {
  // Started by root: the service account before anything is read.
  zr::sys::DropRootFirst(argc, argv);
  if (argc > 1) {
    bool help = strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0;
    fprintf(help ? stdout : stderr, "usage: %s\nLists the live kernel objects in %s.\n", argv[0],
            zr::sys::RunDir().c_str());
    return help ? 0 : 2;
  }
  auto objects = zr::sys::ListKernelObjects();
  printf("%-10s %-8s %-28s %s\n", "KIND", "HANDLES", "STATE", "NAME");
  for (const auto& o : objects) {
    printf("%-10s %-8d %-28s %s%s\n", o.kind.c_str(), o.handles, o.state.c_str(),
           o.name.empty() ? o.file.c_str() : o.name.c_str(), o.handles == 0 ? "  (left by a crash)" : "");
  }
  return 0;
}
