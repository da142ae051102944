// libFuzzer target for the DIGEST-MD5 directive lists (a client's response
// or a server's challenge). Nothing may crash or hang, and a list that was
// read writes back as a list that reads as the same directives (names
// lower-case, values unquoted), so what the checks see does not depend on
// how the client spelt its quoting or blanks.
//
// Build and run by hand from the top folder (clang):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -IZRLibrary/Tables \
//     tests/ZRLibrary/Tables/fuzz/fuzz_digest_directives.cpp \
//     ZRLibrary/Tables/ZRDigestDirectives.cpp ZRLibrary/Tables/ZRTableMatch.cpp -o /tmp/fuzz_digest_directives
//   /tmp/fuzz_digest_directives tests/ZRLibrary/Tables/fuzz/corpus/fuzz_digest_directives -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ZRDigestDirectives.h"

namespace {

std::string Write(const std::vector<ZRDigestDirective>& directives) {
  std::string out;
  for (const ZRDigestDirective& d : directives) {
    if (!out.empty()) out += ", ";
    out += d.name + "=\"";
    for (char c : d.value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ZRDigestDirective> first;
  if (!ZRParseDigestDirectives(text, &first)) return 0;
  std::vector<ZRDigestDirective> second;
  if (!ZRParseDigestDirectives(Write(first), &second) || second.size() != first.size()) abort();
  for (size_t i = 0; i < first.size(); ++i)
    if (first[i].name != second[i].name || first[i].value != second[i].value) abort();
  std::string value;
  (void)ZRDigestDirectiveOnce(first, "username", &value);
  return 0;
}
