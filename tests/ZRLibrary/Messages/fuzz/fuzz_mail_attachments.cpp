// libFuzzer target for the attachments a reader is offered: the input is a
// message file. Every offered part must have a file name that is one safe
// path component (not empty, not "." or "..", no '/', '\', control
// character or invalid UTF-8, at most kMaxFileName bytes), be found again
// at its offset, and decode within the bounds of its body. A crash, a hang
// or a name that breaks the rule is a finding.
//
// Run from the top folder: scripts/fuzz 60 fuzz_mail_attachments (the
// seeds are in corpus/fuzz_mail_attachments/ beside this file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZRMailAttachments.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"

namespace {

void CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > ZRMailAttachments::kMaxFileName) abort();
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    unsigned char c = p[i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') abort();
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > name.size()) abort();
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) abort();
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(reinterpret_cast<const char*>(data), size);
  for (const ZRMailAttachment& a : ZRMailAttachments::List(parser)) {
    CheckName(a.fileName);
    ZRMailAttachment again;
    if (!ZRMailAttachments::At(parser, a.offset, &again)) abort();
    std::string body = ZRMailAttachments::Body(parser.GetData(), a.part);
    if (body.size() > size) abort();
  }
  return 0;
}
