// libFuzzer target for how an SMTP session reads the client's lines: the
// command matching (ZRMatchSmtpCommand) and the end of the message text
// (ZRSmtpDataScanner). The input is cut into pieces as the session's input
// stream cuts it (at line feeds, and at a small buffer size so that long
// lines arrive in pieces), then scanned. Checked against a plain reading
// of the same bytes: the scanner ends the data exactly at the first
// "\r\n.\r\n" whose dot starts a line and follows CR LF (the start counts
// as CR LF); the text it hands out, with the line ends put back and the
// stuffing dots put back, is the input up to there. A crash or a mismatch
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRSmtpCommand.h"

namespace {

// Where a plain reading ends the data (npos: it does not).
size_t PlainEnd(std::string_view data) {
  std::string text = "\r\n";
  text.append(data.data(), data.size());
  size_t at = text.find("\r\n.\r\n");
  return at == std::string::npos ? std::string::npos : at;  // offset of ".\r\n" in data
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  if (!input.empty()) {
    size_t eol = input.find('\n');
    std::string_view first = input.substr(0, eol == std::string_view::npos ? input.size() : eol);
    ZRSmtpCommand command = ZRMatchSmtpCommand(first, "XIPA");
    if (command.argument > first.size()) abort();
    if (command.verb == ZRSmtpVerb::Unknown && command.argument != 0) abort();
  }
  // Piece size from the first byte: 3 to 66 characters (".\r\n" always
  // fits, as in the session's 32768-byte buffer).
  size_t pieceSize = size ? 4 + bytes[0] % 64 : 8;
  std::string_view data = input.substr(size ? 1 : 0);
  ZRSmtpDataScanner scanner;
  scanner.Begin();
  size_t consumed = 0;
  bool ended = false;
  bool lineStart = true;
  while (consumed < data.size()) {
    std::string_view rest = data.substr(consumed);
    size_t eol = rest.find('\n');
    size_t take = eol == std::string_view::npos ? rest.size() : eol + 1;
    bool complete = eol != std::string_view::npos && take <= pieceSize - 1;
    if (take > pieceSize - 1) take = pieceSize - 1;
    std::string_view piece = rest.substr(0, take);
    ZRSmtpDataScanner::Piece out = scanner.Take(piece, complete);
    if (out.lineStart != lineStart) abort();
    lineStart = complete;
    if (out.end) {
      ended = true;
      break;
    }
    // The text is the piece without its line end, less one stuffing dot.
    std::string_view body = piece;
    if (complete) {
      body.remove_suffix(1);
      if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    }
    if (out.lineStart && body.size() > 1 && body[0] == '.') body.remove_prefix(1);
    if (out.text != body) abort();
    consumed += take;
  }
  // The scanner ends exactly where a plain reading of the bytes ends.
  size_t plain = PlainEnd(data);
  if (ended != (plain != std::string::npos)) abort();
  if (ended && plain != consumed) abort();
  return 0;
}
