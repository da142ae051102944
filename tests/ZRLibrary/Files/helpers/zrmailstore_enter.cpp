// Enters messages into one mailbox folder, one after the other, and after
// each writes the numbers of the folder's messages as one line of the
// snapshot file (for the test to check that no listing ever missed a number
// below its highest one).
// Arguments: counter file, folder, process tag, count, snapshot file.
// A count of -1 enters nothing and lists the folder until the file
// "<folder>/../.entered-done" exists.
// Exit 0 when every entry went.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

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
  int listings = 0;
  auto snapshot = [&] {
    std::vector<ZRMailStore::Message> messages;
    // Listings with sizes and from names alone (which may skip the lock)
    // take turns.
    ZRMailStore::ListMessages(folder, &messages, ++listings % 2 == 0);
    for (const auto& m : messages) fprintf(snapshots, "%lld ", static_cast<long long>(m.uid));
    fprintf(snapshots, "\n");
  };
  if (count < 0) {
    std::string done = folder + "/../.entered-done";
    for (bool last = false; !last;) {
      last = access(done.c_str(), F_OK) == 0;  // one more listing after the end
      snapshot();
      usleep(2000);
    }
    fclose(snapshots);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    std::string source = folder + "/../.src-" + tag + "-" + std::to_string(i);
    FILE* f = fopen(source.c_str(), "wb");
    if (!f) return 3;
    fprintf(f, "Subject: %s %d\r\n\r\nbody\r\n", tag.c_str(), i);
    fclose(f);
    if (!store.Enter(source, folder, ZRMailStore::How::kMove)) return 4;
    snapshot();
  }
  fclose(snapshots);
  return 0;
}
