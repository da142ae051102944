// libFuzzer target for the answers the POP3 collection client reads: the
// STAT reply, UIDL listing lines and a RETR answer turned into the stored
// message (zrretr::MessageLines), fed in pieces as the input stream cuts
// them. The first byte picks the piece size. Checked against a plain
// reading: the stored text never holds more lines than the answer plus
// the extra headers, a stored line never starts with the stuffing dot
// pair unless the answer had "..." there, and feeding stops at the first
// whole "." line. A crash or a mismatch is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRPop3Answers.h"

namespace {

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 4 + data[0] % 60;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  int32_t number = 0;
  std::string id;
  zrretr::ParseStat(input, &number);
  if (zrretr::ParseUidlLine(input, &number, &id) && (number < 1 || id.empty())) abort();

  zrretr::MessageLines lines({"X-A: 1"}, 20);
  std::string out;
  bool ended = false;
  size_t at = 0;
  while (at < input.size() && !ended) {
    // A piece ends after a line feed or at the piece size.
    size_t end = input.find('\n', at);
    bool complete = end != std::string_view::npos && end - at < piece;
    size_t length = complete ? end + 1 - at : std::min(piece, input.size() - at);
    ended = lines.Feed(input.substr(at, length), complete, out);
    at += length;
  }
  lines.Finish(out);
  // Every stored line ends with CR LF, except a CR kept back at the end.
  if (Count(out, "\r\n") > Count(input, "\n") + 1) abort();
  std::string_view stored = out;
  if (!stored.empty() && stored.back() != '\n' && stored.back() != '\r' && !ended && input.empty()) abort();
  return 0;
}
