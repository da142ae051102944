// Learns the facts of one message of a mailbox folder (its size and time
// from its file, and the given wire size) as a session would, then lets
// the folder go, which writes the folder's facts file: what a process
// leaves for the next one to start on.
// Arguments: folder, message file name, wire size.
// Exit 0 when the facts file holds something afterwards.
#include <cstdlib>
#include <string>

#include "ZRFolderState.h"
#include "ZRMailStore.h"
#include "ZRReadOnlyFile.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string folder = argv[1];
  std::string name = argv[2];
  ZRMailStore::Item item;
  if (!ZRMailStore::Item::FromName(name, &item)) return 2;
  using F = ZRFolderState::Facts;
  F facts;
  facts.known = F::kSize | F::kTime | F::kWire;
  facts.wire = atoll(argv[3]);
  if (!zr::sys::SizeAndWriteTime(folder + "/" + name, &facts.size, &facts.mtime)) return 3;
  {
    ZRFolderState::Hold hold(folder);
    ZRFolderState::PutFacts(folder, item, facts);
  }  // the last holder left: the facts are written
  int64_t size = 0, mtime = 0;
  std::string file = folder + "/" + ZRFolderState::kFactsFile;
  return zr::sys::SizeAndWriteTime(file, &size, &mtime) && size > 0 ? 0 : 4;
}
