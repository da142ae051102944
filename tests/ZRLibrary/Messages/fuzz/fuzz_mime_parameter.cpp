// libFuzzer target for MIME header parameters: the input is a header field
// value as a sender writes it. Every parameter the decoded list names must
// be found again by name with the same value, each name only once, and no
// name may keep a '*' of the RFC 2231 forms; the parameters as written
// never outnumber the pieces of the field; the field without its
// comments is no longer than the field and has no comment left. A crash,
// a hang or a mismatch is a finding.
//
// Run from the top folder: scripts/fuzz 60 fuzz_mime_parameter (the seeds
// are in corpus/fuzz_mime_parameter/ beside this file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "ZRMimeParameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string field(reinterpret_cast<const char*>(data), size);
  std::set<std::string> names;
  for (const ZRMimeParameter::Decoded& p : ZRMimeParameter::Decode(field)) {
    if (p.name.empty() || p.name.find('*') != std::string::npos) abort();
    if (!names.insert(p.name).second) abort();
    std::string value;
    if (!ZRMimeParameter::Get(field, p.name, &value) || value != p.value) abort();
  }
  std::string value;
  ZRMimeParameter::Get(field, "filename", &value);
  if (ZRMimeParameter::AsWritten(field).size() > ZRMimeParameter::Split(field).size()) abort();
  std::string bare = ZRMimeParameter::WithoutComments(field);
  if (bare.size() > field.size() || ZRMimeParameter::WithoutComments(bare) != bare) abort();
  return 0;
}
