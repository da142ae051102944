// The text handling of the POP3 collection client (see ZRPop3Answers.h).
#include "ZRPop3Answers.h"

#include <climits>

namespace zrretr {

namespace {

// Turns raw server text into the values and bytes the collection client works with. The parsers
// fill their output arguments only on success, so a malformed line leaves the caller's variables
// as they were. MessageLines is a state machine fed one piece at a time: Feed carries line start,
// header state, column and held text from call to call, and Finish flushes what is left.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits as a number within 0..INT32_MAX; pos moves past them.
bool ReadNumber(std::string_view text, size_t* pos, int32_t* value) {
  size_t p = *pos;
  int64_t n = 0;
  bool any = false;
  while (p < text.size() && IsDigit(text[p])) {
    n = n * 10 + (text[p] - '0');
    // Tested after each digit, so n cannot overflow its 64 bits however long the run: "2147483648"
    // fails on its last digit.
    if (n > INT32_MAX) return false;
    any = true;
    ++p;
  }
  if (!any) return false;
  *pos = p;
  *value = int32_t(n);
  return true;
}

}  // namespace

bool IsPositive(std::string_view reply) { return reply.substr(0, 3) == "+OK"; }

std::string_view StripLineEnd(std::string_view line) {
  // One LF and then one CR at most, so "a\r\r\n" keeps a CR.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ParseStat(std::string_view reply, int32_t* count) {
  reply = StripLineEnd(reply);
  if (!IsPositive(reply)) return false;
  size_t p = 3;
  while (p < reply.size() && IsBlank(reply[p])) ++p;
  // What follows the count is ignored: "+OK 3 1200" gives 3, while "+OK" and "+OK -1" fail for
  // want of a digit.
  return ReadNumber(reply, &p, count);
}

bool ParseUidlLine(std::string_view line, int32_t* number, std::string* id) {
  line = StripLineEnd(line);
  size_t p = 0;
  while (p < line.size() && IsBlank(line[p])) ++p;
  int32_t n = 0;
  if (!ReadNumber(line, &p, &n) || n < 1) return false;
  // Without a blank after the number, "12abc" would pass as message 12 with the id "abc".
  if (p >= line.size() || !IsBlank(line[p])) return false;
  while (p < line.size() && IsBlank(line[p])) ++p;
  std::string_view rest = line.substr(p);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return false;
  *number = n;
  id->assign(rest.data(), rest.size());
  return true;
}

MessageLines::MessageLines(std::vector<std::string> extraHeaders, int32_t cutColumn)
    : m_Extra(std::move(extraHeaders)), m_iCut(cutColumn > 0 ? cutColumn : 0) {}

// The header's end, the terminator and Finish can each call this for one message; the flag lets
// only the first add the lines.
void MessageLines::AddExtraHeaders(std::string& out) {
  if (m_bExtraDone) return;
  m_bExtraDone = true;
  for (const std::string& line : m_Extra) {
    out += line;
    out += "\r\n";
  }
}

bool MessageLines::Feed(std::string_view piece, bool complete, std::string& out) {
  // The stream never ends a piece between the CR and the LF of a line end,
  // so a piece is either a whole line or a part of one.
  if (m_bEnded) return true;
  std::string_view text = complete ? StripLineEnd(piece) : piece;
  bool lineStart = m_bLineStart;
  m_bLineStart = complete;
  if (lineStart) {
    m_iColumn = 0;
    // Tested before the unstuffing, which would make a stored ".." look like the terminator.
    if (complete && text == ".") {
      m_bEnded = true;
      if (m_bInHeader) AddExtraHeaders(out);
      return true;
    }
    if (!text.empty() && text[0] == '.') text.remove_prefix(1);  // the server's stuffing
    if (m_bInHeader && complete && text.empty()) {
      m_bInHeader = false;
      AddExtraHeaders(out);
      out += "\r\n";
      return false;
    }
  }
  std::string held;
  if (m_bInHeader && (lineStart || m_bHolding)) {
    // Whether a header line is the retired receipt field shows in its first
    // characters: they are held until enough of the line has come.
    m_Held.append(text.data(), text.size());
    // A line that completes early is decided at once, however short.
    m_bHolding = !complete && m_Held.size() < kFieldDecided;
    if (m_bHolding) return false;
    held.swap(m_Held);
    text = held;
    // Keep gets the whole held start in one call, marked as a line start; later pieces of the line
    // go through the other branch. Returning here also skips the CR LF of a dropped line.
    if (!m_Retired.Keep(text, true)) return false;
  } else if (m_bInHeader && !m_Retired.Keep(text, false)) {
    return false;
  }
  if (m_bInHeader && m_iCut > 0) {
    // With a cut at 10, pieces of 6 and 8 characters leave room for 10, then 4: the second is cut
    // to 4 and the column moves to 14, so a third piece gets nothing.
    int64_t room = m_iCut - m_iColumn;
    if (room < 0) room = 0;
    m_iColumn += int64_t(text.size());
    if (int64_t(text.size()) > room) text = text.substr(0, size_t(room));
  }
  out.append(text.data(), text.size());
  if (complete) out += "\r\n";
  return false;
}

void MessageLines::Finish(std::string& out) {
  // A line start still held (the answer ended inside it).
  if (m_bHolding) {
    m_bHolding = false;
    std::string held;
    held.swap(m_Held);
    // No CR LF is added, as the line never completed.
    if (m_Retired.Keep(held, true)) out += held.substr(0, m_iCut > 0 ? size_t(m_iCut) : std::string::npos);
  }
  if (m_bInHeader) AddExtraHeaders(out);
}

bool QuoteImap(std::string_view text, std::string* quoted) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  q += '"';
  *quoted = std::move(q);
  return true;
}

std::string FileNamePart(std::string_view text) {
  std::string part;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Dots are taken in pairs: "a...b" becomes "a__.b".
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      part += "__";
      ++i;
      continue;
    }
    part += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : char(c);
  }
  if (part.empty()) part = "_";
  return part;
}

std::string ListNamePart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string part;
  part.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // '%' is not plain, which keeps the result one to one: ".a%" becomes "%2Ea%25".
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || (c == '.' && i > 0);
    if (plain) {
      part += char(c);
    } else {
      part += '%';
      part += kHex[c >> 4];
      part += kHex[c & 15];
    }
  }
  return part;
}

bool NameFits(std::string_view path) {
  size_t slash = path.rfind('/');
  // Only the part after the last slash counts: "/x/ab" measures 2.
  return path.size() - (slash == std::string_view::npos ? 0 : slash + 1) <= 255;
}

}  // namespace zrretr
