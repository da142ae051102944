// libFuzzer target for the texts the SMTP program takes from outside and
// reads itself: a message file whose header gets extra lines
// (zrsmtp::InsertHeaderText), a whois answer's referral line
// (zrsmtp::WhoisReferral) and a reverse-lookup name (zrsmtp::IsHostName),
// all in ZRSmtpTexts.h. The insertion is checked against a
// plain reading of the same bytes: the output is the input with the text
// at the first empty line (or at the end), nothing else changed; the
// referral is a bare host name; a name that passes is letters, digits,
// '-' and '.'. A crash or a mismatch is a finding.
//
// Build and run from the top folder: scripts/fuzz 30 fuzz_smtp_texts
// (a fuzzing build holds no program library, so these readings are
// header-only).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZRSmtpTexts.h"

namespace {

const std::string kText = "X-Fuzz: inserted\r\n";

// Where the text belongs, read line by line: the start of the first line
// that is empty ("\n" or "\r\n"); npos when there is none.
size_t EmptyLine(const std::string& in) {
  size_t start = 0;
  while (start < in.size()) {
    if (in[start] == '\n' || (in[start] == '\r' && start + 1 < in.size() && in[start + 1] == '\n')) return start;
    size_t end = in.find('\n', start);
    if (end == std::string::npos) return std::string::npos;
    start = end + 1;
  }
  return std::string::npos;
}

std::string Expected(const std::string& in) {
  size_t at = EmptyLine(in);
  if (at != std::string::npos) return in.substr(0, at) + kText + in.substr(at);
  std::string out = in;
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out + kText;
}

void CheckInsertion(const std::string& input) {
  FILE* in = tmpfile();
  FILE* out = tmpfile();
  if (!in || !out) abort();
  fwrite(input.data(), 1, input.size(), in);
  rewind(in);
  if (!zrsmtp::InsertHeaderText(in, out, kText)) abort();
  std::string got(size_t(ftell(out)), '\0');
  rewind(out);
  if (fread(got.data(), 1, got.size(), out) != got.size()) abort();
  fclose(in);
  fclose(out);
  if (got != Expected(input)) abort();
}

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  CheckInsertion(input);

  std::string server = zrsmtp::WhoisReferral(input);
  if (server.size() > input.size() || server.find_first_of(":/ \t\r\n") != std::string::npos) abort();

  std::string name = input.substr(0, strnlen(input.c_str(), input.size()));
  if (zrsmtp::IsHostName(name.c_str())) {
    if (name.empty() || name.size() > 255) abort();
    for (char c : name) {
      if (!HostCharacter(c)) abort();
    }
  }
  return 0;
}
