// libFuzzer target for the dispatching rules' "automatic" command: the
// input is the header of a delivered message, whose From: line names the
// folder the message is sorted into. Whatever it holds, the message ends
// either where it was or directly in a folder of its own mailbox, and no
// name appears anywhere else under the test's folder.
//
// Its files go under $TMPDIR (a tmpfs such as /dev/shm keeps it fast).
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_dispatch_from
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRDispatchingRules.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    const char* base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/fuzz_dispatch_from.XXXXXX";
    if (!mkdtemp(name.data())) abort();
    return name;
  }();
  return folder;
}

const char* kName = "20240101100000000000042.in";
std::string g_mailbox;  // "<root>/bob/"
int g_found = 0;

// Every file under the folder is the message, directly in a folder of the
// mailbox (its INBOX or a folder named after the sender).
int Visit(const char* path, const struct stat*, int type, struct FTW*) {
  if (type != FTW_F) return 0;
  std::string file = path;
  std::string folder = file.substr(0, file.rfind('/'));
  std::string name = file.substr(file.rfind('/') + 1);
  if (name != kName || folder.compare(0, g_mailbox.size(), g_mailbox) != 0 || folder.size() <= g_mailbox.size() ||
      folder.find('/', g_mailbox.size()) != std::string::npos)
    abort();
  ++g_found;
  unlink(path);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string root = Folder() + "/Pop3Mail";
  std::string mailbox = root + "/bob";
  std::string inbox = mailbox + "/INBOX";
  mkdir(root.c_str(), 0700);
  mkdir(mailbox.c_str(), 0700);
  mkdir(inbox.c_str(), 0700);
  for (const char* folder : {"Friends", "example.org", "org", "A+B"}) mkdir((mailbox + "/" + folder).c_str(), 0700);
  std::string path = inbox + "/" + kName;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fputs("\r\n\r\nbody\r\n", f);
  fclose(f);

  ZRDispatchingRules table;
  ZRGenericHandlerContext context;
  table.Add(&context, {"1", "*", "*", "automatic", "", "smtp", ""}, true);
  table.DispatchOneMessage(&context, path.c_str(), root.c_str(), "bob", "bob", "smtp", false);

  g_mailbox = mailbox + "/";
  g_found = 0;
  nftw(Folder().c_str(), Visit, 16, FTW_PHYS);
  if (g_found != 1) abort();
  return 0;
}
