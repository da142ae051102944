// IMAP strings (see ZRImapString.h).
#include "ZRImapString.h"

bool ZRImapString::IsQuotable(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return false;
  }
  return true;
}

void ZRImapString::Append(std::string& out, std::string_view text) {
  if (!IsQuotable(text)) {
    out += '{';
    out += std::to_string(text.size());
    out += "}\r\n";
    // A literal may hold any byte but NUL.
    for (char c : text) out += c ? c : '?';
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void ZRImapString::AppendN(std::string& out, const char* text) {
  if (!text) {
    out += "NIL";
    return;
  }
  Append(out, text);
}

void ZRImapString::AppendNonEmpty(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "NIL";
    return;
  }
  Append(out, text);
}
