// ZRSmtpTexts: the SMTP program's own readings of texts that come from
// outside, each a pure function with no state, so one fuzz target covers
// them (tests/ZRSmtp/fuzz):
//
//   IsHostName        a reverse-lookup answer that may stand in a
//                     "Received: from" line: 1 to 255 letters, digits, '-'
//                     and '.', nothing else (a PTR record is the client's
//                     own text);
//   WhoisReferral     the server a whois answer's "ReferralServer:
//                     whois://" line names: the host alone, without port,
//                     path or blanks ("" when there is no such line);
//   InsertHeaderText  a message file copied with a text in front of its
//                     first empty line (or at its end, after a line end of
//                     its own when the file has none): the header is read
//                     byte by byte (any line length, NUL bytes as data),
//                     the rest copied in blocks, so no body line is ever
//                     split or changed. False when a read or write fails.
//
// Thread-safe; header-only.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace zrsmtp {

inline bool IsHostName(const char* name) {
  if (!name || !*name || strlen(name) > 255) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

inline std::string WhoisReferral(const std::string& answer) {
  static const char kMark[] = "ReferralServer: whois://";
  const char* found = strcasestr(answer.c_str(), kMark);
  if (!found) return "";
  size_t start = size_t(found - answer.c_str()) + strlen(kMark);
  size_t end = answer.find_first_of("\r\n", start);
  std::string server = answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // "whois://host:43/" names the host; the port is always 43.
  size_t stop = server.find_first_of(":/ \t");
  if (stop != std::string::npos) server.resize(stop);
  return server;
}

// The header is read byte by byte up to the first empty line (any line
// length, NUL bytes as data), the rest copied in blocks.
inline bool InsertHeaderText(FILE* in, FILE* out, const std::string& text) {
  bool lineStart = true;
  bool inserted = false;
  int last = '\n';
  while (!inserted) {
    int c = getc(in);
    if (c == EOF) break;
    if (lineStart && (c == '\n' || c == '\r')) {
      int next = c == '\r' ? getc(in) : '\n';
      bool empty = next == '\n';
      if (c == '\r' && next != EOF && next != '\n') ungetc(next, in);
      if (empty) {
        if (fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
        if (c == '\r' && fputc('\r', out) == EOF) return false;
        if (fputc('\n', out) == EOF) return false;
        inserted = true;
        break;
      }
    }
    if (fputc(c, out) == EOF) return false;
    last = c;
    lineStart = c == '\n';
  }
  if (ferror(in)) return false;
  if (!inserted) {
    if (last != '\n' && fputs("\r\n", out) == EOF) return false;
    return fwrite(text.data(), 1, text.size(), out) == text.size();
  }
  char block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, in)) > 0) {
    if (fwrite(block, 1, n, out) != n) return false;
  }
  return !ferror(in);
}

}  // namespace zrsmtp
