// Enters messages into one mailbox folder, one after the other, and after
// each writes the numbers of the folder's messages as one line of the
// snapshot file (for the test to check that no listing ever missed a number
// below its highest one).
// Arguments: counter file, folder, process tag, count, snapshot file.
// Exit 0 when every entry went.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZRDirList.h"
#include "ZRMailStore.h"
#include "ZRMessageUid.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  std::string counter = argv[1];
  std::string folder = argv[2];
  std::string tag = argv[3];
  int count = atoi(argv[4]);
  FILE* snapshots = fopen(argv[5], "w");
  if (!snapshots) return 3;
  ZRMailStore store(counter);
  for (int i = 0; i < count; ++i) {
    std::string source = folder + "/../.src-" + tag + "-" + std::to_string(i);
    FILE* f = fopen(source.c_str(), "wb");
    if (!f) return 3;
    fprintf(f, "Subject: %s %d\r\n\r\nbody\r\n", tag.c_str(), i);
    fclose(f);
    if (!store.Enter(source, folder, ZRMailStore::How::kMove)) return 4;
    std::vector<zr::sys::ListedEntry> entries;
    zr::sys::ListDirectory(folder, "*.in*", &entries);
    for (const auto& e : entries) {
      if (ZRMailStore::IsMessageName(e.name)) fprintf(snapshots, "%lld ", static_cast<long long>(ZRMessageUid(e.name.c_str())));
    }
    fprintf(snapshots, "\n");
  }
  fclose(snapshots);
  return 0;
}
