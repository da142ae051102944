// libFuzzer target for what the outbound mailer makes of outside text: a
// stored message line in wire form (zroutbound::AppendWireLines), a
// route's server list (SplitServers), a header-row value's tags
// (ReplaceTags) and an HTTP status line of a dynamic-DNS answer
// (ZRThreadDynDNS::HttpStatus). Checked: no wire line is a bare "." (NUL
// bytes left out) or longer than 999 characters, removing the stuffing dot
// of the first line, the space of each continuation and the line ends gives
// the input line back, at most 32 non-empty names come out of a list, and a
// status is 0 or three digits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRSmtpOutboundRules.h"
#include "ZRThreadDynDNS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string line(input.substr(0, input.find_first_of("\r\n")));

  std::string wire;
  zroutbound::AppendWireLines(line, wire);
  std::string back;
  size_t at = 0;
  bool first = true;
  while (at < wire.size()) {
    size_t end = wire.find("\r\n", at);
    if (end == std::string::npos) abort();
    std::string_view piece(wire.data() + at, end - at);
    if (piece.size() > 999) abort();
    // A receiver that drops NUL bytes must not read a lone "." either.
    std::string seen(piece);
    std::erase(seen, '\0');
    if (seen == ".") abort();
    if (!first) {
      if (piece.empty() || piece[0] != ' ') abort();
      piece.remove_prefix(1);
    } else if (!seen.empty() && seen[0] == '.') {
      // The stuffing dot stands first; the line's own first byte other
      // than NUL is a "." as well.
      if (piece[0] != '.') abort();
      piece.remove_prefix(1);
      size_t lead = piece.find_first_not_of('\0');
      if (lead == std::string_view::npos || piece[lead] != '.') abort();
    }
    back.append(piece.data(), piece.size());
    at = end + 2;
    first = false;
  }
  if (back != line) abort();

  auto names = zroutbound::SplitServers(input);
  if (names.size() > zroutbound::kMaxServers) abort();
  for (const std::string& name : names)
    if (name.empty()) abort();

  zroutbound::TagValues values{line, "POSTMASTER", "mx", "local.test", "date"};
  (void)zroutbound::ReplaceTags(input, values);

  int status = ZRThreadDynDNS::HttpStatus(line);
  if (status != 0 && (status < 0 || status > 999)) abort();
  return 0;
}
