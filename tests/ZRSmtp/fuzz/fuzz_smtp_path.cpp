// libFuzzer target for the reader of the SMTP envelope arguments
// (ZRParseSmtpPath), both as a sender and as a recipient. The first byte
// picks the form. A crash, or a result that breaks the reader's promises,
// is a finding: an accepted address holds no blank, control character or
// byte outside ASCII (it goes into a recipients-file line as it stands)
// and fits a path; keywords are upper case letters, digits and '-';
// values hold no blank or '='; a refused argument hands out nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZRSmtpPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  bool reverse = bytes[0] & 1;
  std::string_view argument(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  ZRSmtpPath path = ZRParseSmtpPath(argument, reverse);
  if (!path.Ok()) {
    if (!path.address.empty() || !path.parameters.empty() || path.nullPath || path.postmaster) abort();
    return 0;
  }
  if (path.address.size() > 256) abort();
  if (path.nullPath && (!reverse || !path.address.empty())) abort();
  if (path.postmaster && reverse) abort();
  bool quoted = false;
  for (size_t i = 0; i < path.address.size(); ++i) {
    char c = path.address[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) abort();
    if (quoted && c == '\\') {
      ++i;  // a quoted pair
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) abort();
  }
  if (!path.nullPath && !path.postmaster && ZRSmtpPathDomain(path.address).empty()) abort();
  for (const auto& [keyword, value] : path.parameters) {
    if (keyword.empty()) abort();
    for (char c : keyword)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) abort();
    for (char c : value)
      if (c <= ' ' || c == '=' || static_cast<unsigned char>(c) > 126) abort();
  }
  return 0;
}
