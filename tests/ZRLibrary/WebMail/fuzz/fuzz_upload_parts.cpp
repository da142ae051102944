// libFuzzer target for the files of an uploaded form: the input is a
// request body as any browser (or anyone) could post it. Whatever it
// holds, the split ends, every part's bytes lie inside the body, every type
// is a plain "type/subtype" and every stored name is one safe component.
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_upload_parts
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZRHttpUpload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const ZRHttpUploadPart& part : ZRHttpUpload::Split(body)) {
    if (part.data.data() < body.data() || part.data.data() + part.data.size() > body.data() + body.size()) abort();
    if (part.contentType.find_first_of("\r\n;\" ") != std::string::npos) abort();
    std::string name = ZRHttpUpload::FileName(part.fileName);
    if (!name.empty() && (name.find_first_of("/\\\"\r\n") != std::string::npos || name[0] == '.')) abort();
  }
  return 0;
}
