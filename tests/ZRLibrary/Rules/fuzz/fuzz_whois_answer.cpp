// libFuzzer target for the whois answer reader: the input is one answer as
// a whois server could send it. Whatever it holds, TreatWhoIs ends; when it
// keeps a range, start and end are canonical dotted quads with end above
// start, the only file it wrote is "<start>_<end>.txt" in the WhoIs folder,
// and the contact lists hold no line break.
//
// Its files go under $TMPDIR (a tmpfs such as /dev/shm keeps it fast).
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_whois_answer
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "ZRDottedQuad.h"
#include "ZRGlobalSmtp.h"
#include "ZRInternicRanges.h"
#include "ZRReplyWhoIs.h"
#include "ZRTableRegistry.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    const char* base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/fuzz_whois_answer.XXXXXX";
    if (!mkdtemp(name.data())) abort();
    return name;
  }();
  return folder;
}

bool Canonical(const std::string& text) {
  uint32_t value = 0;
  return ZRParseDottedQuad(text, &value) && ZRDottedQuadText(value) == text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->m_WhoIsDirectory = Folder();
  smtp->m_CacheInternicServers = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer(reinterpret_cast<const char*>(data), size);
  answer = answer.c_str();  // the reader takes a C text
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRInternicRanges>().InitRows(&context, 0);
  ZRReplyWhoIs whois;
  bool kept = whois.TreatWhoIs(&context, answer.c_str());
  const std::string& start = whois.GetRangeStart();
  const std::string& end = whois.GetRangeEnd();
  if (!start.empty() || !end.empty()) {
    uint32_t a = 0;
    uint32_t b = 0;
    if (!Canonical(start) || !Canonical(end) || !ZRParseDottedQuad(start, &a) || !ZRParseDottedQuad(end, &b) || b <= a)
      abort();
  }
  if (whois.GetAbuseAddresses().find_first_of("\r\n") != std::string::npos ||
      whois.GetOtherAddresses().find_first_of("\r\n") != std::string::npos)
    abort();
  (void)kept;
  // Every file written is the range's answer file; the folder is emptied.
  if (DIR* d = opendir(Folder().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name != start + "_" + end + ".txt") abort();
      unlink((Folder() + "/" + name).c_str());
    }
    closedir(d);
  }
  return 0;
}
