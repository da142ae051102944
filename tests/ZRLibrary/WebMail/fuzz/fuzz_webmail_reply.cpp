// libFuzzer target for what a reply takes from the message it answers: the
// input is a message file as any sender could have it delivered. Whatever
// it holds, the thread fields are "<...>" message ids alone, one blank
// between them, with no control character; the quoted text is lines that
// each begin with '>' after the first, with no bare CR.
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_webmail_reply
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZRHttpWebMailReply.h"

namespace {

void CheckIds(const std::string& field) {
  if (field.empty()) return;
  size_t at = 0;
  while (at < field.size()) {
    if (field[at] != '<') abort();
    size_t end = field.find('>', at);
    if (end == std::string::npos) abort();
    for (size_t i = at; i <= end; ++i)
      if (static_cast<unsigned char>(field[i]) <= 0x20 || field[i] == 0x7f) abort();
    at = end + 1;
    if (at < field.size() && (field[at] != ' ' || at + 1 >= field.size())) abort();
    if (at < field.size()) ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string message(reinterpret_cast<const char*>(data), size);
  ZRHttpWebMailReply::Thread thread = ZRHttpWebMailReply::ThreadOf(message);
  CheckIds(thread.inReplyTo);
  CheckIds(thread.references);
  if (thread.inReplyTo.find(' ') != std::string::npos) abort();
  std::string quoted = ZRHttpWebMailReply::QuotedText(message);
  size_t first = quoted.find("\r\n");
  if (first == std::string::npos) abort();
  for (size_t at = first + 2; at < quoted.size();) {
    if (quoted[at] != '>') abort();
    size_t end = quoted.find("\r\n", at);
    if (end == std::string::npos) abort();
    if (quoted.substr(at, end - at).find('\r') != std::string::npos) abort();
    at = end + 2;
  }
  return 0;
}
