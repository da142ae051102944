// libFuzzer target for the files the mail-access console reads: the lines
// of an account import file (ZRPop3Import::AccountName, then the check of a
// mailbox name from outside, ZRPop3Maildrop::IsOutsideMailboxName), the line ends of an
// imported message (ZRPop3Import::WithCrLf) and the body lines of the
// one-message sender (ZRPop3MailSender::BodyLines). The input is cut into
// pieces at its first byte's value, as reads would cut it.
//
// Checked: a name that passes the check is one safe path component of the
// allowed characters; the imported bytes hold no bare LF and become the
// input again when every CR LF that was a bare LF is taken back; every body
// line is at most 998 characters (999 with the stuffing dot), holds no LF,
// and a line that begins with '.' begins with "..". A crash or a mismatch is
// a finding.
//
// Build and run from the top folder: scripts/fuzz 30 fuzz_pop3_file_lines
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZRPop3Maildrop.h"
#include "ZRPop3Import.h"
#include "ZRPop3MailSender.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void Names(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string name;
    if (ZRPop3Import::AccountName(std::string_view(text).substr(start, end - start), &name) &&
        ZRPop3Maildrop::IsOutsideMailboxName(name, "NEWS")) {
      Check(!name.empty() && name.size() <= 255 && name[0] != '.');
      for (char c : name)
        Check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '@' || c == '+' || c == '-');
    }
    start = end + 1;
  }
}

void LineEnds(const std::vector<std::string>& pieces, const std::string& whole) {
  bool pending = false;
  std::string out;
  for (const std::string& p : pieces) out += ZRPop3Import::WithCrLf(p, &pending);
  std::string back;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') Check(i > 0 && out[i - 1] == '\r');
  }
  // Taking back the CR of every CR LF whose CR the input did not hold.
  size_t in = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n' && (in >= whole.size() || whole[in] != '\r'))
      continue;
    back += out[i];
    ++in;
  }
  Check(back == whole);
}

void Body(const std::vector<std::string>& pieces) {
  std::string pending;
  std::vector<std::string> lines;
  for (const std::string& p : pieces) ZRPop3MailSender::BodyLines(p, &pending, false, &lines);
  ZRPop3MailSender::BodyLines("", &pending, true, &lines);
  Check(pending.empty());
  for (const std::string& line : lines) {
    Check(line.find('\n') == std::string::npos);
    Check(line.size() <= ZRPop3MailSender::kMaxLine + 1);
    if (!line.empty() && line[0] == '.') Check(line.size() >= 2 && line[1] == '.');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = size_t(data[0] % 64) + 1;
  std::string whole(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < whole.size(); at += step) pieces.push_back(whole.substr(at, step));
  Names(whole);
  LineEnds(pieces, whole);
  Body(pieces);
  return 0;
}
