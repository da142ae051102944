// Reading IMAP commands and message sets (see ZRImapCommand.h).
#include "ZRImapCommand.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <utility>

namespace {

bool IsCtl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Characters that may stand in an argument's atom (flags "\Seen", FETCH
// items "BODY[1]<0.10>", patterns "%" and "*" included).
bool IsArgAtomChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return !IsCtl(u) && c != ' ' && c != '(' && c != ')' && c != '"' && u < 0x80;
}

class Parser {
 public:
  Parser(ZRImapInput& input, ZRImapReader::LiteralLimit limit, std::string* error)
      : m_Input(input), m_Limit(limit), m_Error(error) {}

  ZRImapRead Run(ZRImapCommand* out) {
    ZRImapRead result = Parse(out);
    if (result == ZRImapRead::kOk || result == ZRImapRead::kClosed) return result;
    return AfterRefusal(result);
  }

 private:
  ZRImapRead Parse(ZRImapCommand* out) {
    ZRImapInput::Line got = m_Input.ReadLine(m_Line, ZRImapReader::kMaxLine);
    if (got == ZRImapInput::Line::kClosed) return ZRImapRead::kClosed;
    if (got == ZRImapInput::Line::kTooLong) {
      m_bLineCut = true;
      // Answered with its tag when its beginning shows one: the client
      // waits for that tag.
      size_t end = TagEnd();
      if (end != 0) out->tag = m_Line.substr(0, end);
      return Fail(ZRImapRead::kTooLong, "Line too long");
    }
    // A line without a blank names no command: nothing to answer.
    if (m_Line.find(' ') == std::string::npos) return ZRImapRead::kEmpty;
    m_Total = m_Line.size();
    size_t end = TagEnd();
    if (end == 0) return Fail(ZRImapRead::kBad, "Missing or invalid tag");
    out->tag = m_Line.substr(0, end);
    m_At = end + 1;
    if (!Word(&out->name)) return Fail(ZRImapRead::kBad, "Missing command");
    if (out->name == "UID") {
      std::string second;
      if (!Space() || !Word(&second)) return Fail(ZRImapRead::kBad, "Missing command after UID");
      out->name += " " + second;
    }
    m_MaxLiteral = m_Limit(out->name);
    m_bAppend = out->name == "APPEND";
    while (m_At < m_Line.size()) {
      if (!Space()) return Fail(ZRImapRead::kBad, "Arguments must be separated by one space");
      ZRImapArg arg;
      ZRImapRead r = Arg(&arg, 0);
      if (r != ZRImapRead::kOk) return r;
      out->args.push_back(std::move(arg));
    }
    return ZRImapRead::kOk;
  }

  // A literal marker at the end of a line: "{n}" or "{n+}".
  struct Marker {
    bool found = false;
    bool plus = false;
    uint64_t n = 0;  // UINT64_MAX when it cannot be known (a cut line's tail holds no '{')
  };
  Marker MarkerAtEnd() const {
    Marker mark;
    std::string_view line = m_Line;
    // Of a line that was cut, only its kept tail is its real end.
    if (m_bLineCut && line.size() > ZRImapReader::kKeptTail) line.remove_prefix(line.size() - ZRImapReader::kKeptTail);
    if (line.empty() || line.back() != '}') return mark;
    line.remove_suffix(1);
    mark.plus = !line.empty() && line.back() == '+';
    if (mark.plus) line.remove_suffix(1);
    size_t digits = 0;
    while (digits < line.size() && isdigit(static_cast<unsigned char>(line[line.size() - 1 - digits]))) ++digits;
    if (digits == 0) return mark;
    if (digits == line.size()) {
      // The '{' lies before what a cut line kept: a count too long to matter.
      if (!m_bLineCut) return mark;
      mark.found = true;
      mark.n = UINT64_MAX;
      return mark;
    }
    if (line[line.size() - 1 - digits] != '{') return mark;
    mark.found = true;
    for (size_t i = line.size() - digits; i < line.size(); ++i) {
      if (mark.n > (uint64_t(1) << 40)) {
        mark.n = UINT64_MAX;
        break;
      }
      mark.n = mark.n * 10 + uint64_t(line[i] - '0');
    }
    return mark;
  }

  // The refused command's last line may announce a literal the client
  // sends whatever the answer (see ZRImapCommand.h): it and the rest of
  // the command are read and dropped, never parsed.
  ZRImapRead AfterRefusal(ZRImapRead result) {
    for (size_t round = 0;; ++round) {
      Marker mark = MarkerAtEnd();
      if (!mark.found) return result;
      if (!mark.plus) {
        // No "+" went out for it.
        if (m_bLiteralRefused && !m_bAppend) return ZRImapRead::kBadClose;
        return result;
      }
      if (round > ZRImapReader::kMaxLiterals || mark.n == UINT64_MAX || !m_Input.Skip(size_t(mark.n)))
        return ZRImapRead::kBadClose;
      // The command goes on after the octets, on a line of its own.
      ZRImapInput::Line got = m_Input.ReadLine(m_Line, ZRImapReader::kMaxLine);
      if (got == ZRImapInput::Line::kClosed) return ZRImapRead::kClosed;
      m_bLineCut = got == ZRImapInput::Line::kTooLong;
      m_bLiteralRefused = false;  // a marker there was never looked at
    }
  }

  // The end of the tag at the start of m_Line (atom characters but '+',
  // followed by a blank, never cut); 0 when there is none.
  size_t TagEnd() const {
    size_t end = 0;
    while (end < m_Line.size() && ZRIsImapAtomChar(m_Line[end]) && m_Line[end] != '+') ++end;
    if (end == 0 || end > ZRImapReader::kMaxTag || end == m_Line.size() || m_Line[end] != ' ') return 0;
    return end;
  }

  ZRImapRead Fail(ZRImapRead result, const char* text) {
    if (m_Error) *m_Error = text;
    return result;
  }

  bool Space() {
    if (m_At < m_Line.size() && m_Line[m_At] == ' ') {
      ++m_At;
      return m_At < m_Line.size();  // a trailing blank is no argument
    }
    return false;
  }

  // The command word, upper case.
  bool Word(std::string* out) {
    size_t start = m_At;
    while (m_At < m_Line.size() && isalnum(static_cast<unsigned char>(m_Line[m_At]))) ++m_At;
    if (m_At == start) return false;
    out->assign(m_Line, start, m_At - start);
    for (char& c : *out) c = char(toupper(static_cast<unsigned char>(c)));
    return m_At == m_Line.size() || m_Line[m_At] == ' ';
  }

  ZRImapRead Arg(ZRImapArg* arg, int depth) {
    char c = m_Line[m_At];
    if (c == '(') {
      if (depth >= ZRImapReader::kMaxDepth) return Fail(ZRImapRead::kBad, "Lists nested too deep");
      arg->kind = ZRImapArg::Kind::kList;
      ++m_At;
      while (true) {
        if (m_At >= m_Line.size()) return Fail(ZRImapRead::kBad, "Missing ')'");
        if (m_Line[m_At] == ')') {
          ++m_At;
          break;
        }
        if (!arg->list.empty() && !Space()) return Fail(ZRImapRead::kBad, "List items must be separated by one space");
        ZRImapArg item;
        ZRImapRead r = Arg(&item, depth + 1);
        if (r != ZRImapRead::kOk) return r;
        arg->list.push_back(std::move(item));
      }
      return After();
    }
    if (c == '"') return Quoted(arg);
    if (c == '{') return Literal(arg);
    return Atom(arg);
  }

  // What may follow an argument: the end, a blank, or a list's ')'.
  ZRImapRead After() {
    if (m_At < m_Line.size() && m_Line[m_At] != ' ' && m_Line[m_At] != ')')
      return Fail(ZRImapRead::kBad, "Junk after an argument");
    return ZRImapRead::kOk;
  }

  ZRImapRead Atom(ZRImapArg* arg) {
    size_t start = m_At;
    while (m_At < m_Line.size() && IsArgAtomChar(m_Line[m_At])) {
      if (m_Line[m_At] == '[' && OpensSection(std::string_view(m_Line).substr(start, m_At - start))) {
        // A FETCH section runs to its ']', blanks and parentheses included;
        // anywhere else '[' is an atom character like any other.
        size_t close = m_Line.find(']', m_At);
        if (close == std::string::npos) return Fail(ZRImapRead::kBad, "Missing ']'");
        for (size_t i = m_At; i < close; ++i) {
          unsigned char u = static_cast<unsigned char>(m_Line[i]);
          if (IsCtl(u) || u >= 0x80) return Fail(ZRImapRead::kBad, "Invalid character");
        }
        m_At = close;
      }
      ++m_At;
    }
    if (m_At == start) return Fail(ZRImapRead::kBad, "Invalid character");
    arg->kind = ZRImapArg::Kind::kAtom;
    arg->text.assign(m_Line, start, m_At - start);
    return After();
  }

  ZRImapRead Quoted(ZRImapArg* arg) {
    arg->kind = ZRImapArg::Kind::kString;
    ++m_At;
    while (m_At < m_Line.size()) {
      char c = m_Line[m_At++];
      if (c == '"') return After();
      if (c == '\\') {
        if (m_At >= m_Line.size()) break;
        c = m_Line[m_At++];
        if (c != '"' && c != '\\') return Fail(ZRImapRead::kBad, "Invalid escape in a quoted string");
      } else if (c == '\0' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x80) {
        // Any 7-bit character but CR and LF (RFC 3501 9, TEXT-CHAR): a TAB
        // or another control is taken as a literal would take it.
        return Fail(ZRImapRead::kBad, "Invalid character in a quoted string");
      }
      arg->text += c;
    }
    return Fail(ZRImapRead::kBad, "Missing '\"'");
  }

  // The words a FETCH section follows (RFC 3501 fetch-att, RFC 3516).
  static bool OpensSection(std::string_view word) {
    for (const char* name : {"BODY", "BODY.PEEK", "BINARY", "BINARY.PEEK", "BINARY.SIZE"})
      if (word.size() == strlen(name) && strncasecmp(word.data(), name, word.size()) == 0) return true;
    return false;
  }

  // "{n}" or "{n+}" at the end of the line: n octets, then the line goes on.
  ZRImapRead Literal(ZRImapArg* arg) {
    size_t at = m_At + 1;
    uint64_t n = 0;
    size_t digits = 0;
    while (at < m_Line.size() && m_Line[at] >= '0' && m_Line[at] <= '9') {
      n = n * 10 + uint64_t(m_Line[at] - '0');
      if (n > (uint64_t(1) << 40)) {
        m_bLiteralRefused = true;
        return Fail(ZRImapRead::kBad, "Literal too large");
      }
      ++at;
      ++digits;
    }
    bool plus = at < m_Line.size() && m_Line[at] == '+';
    if (plus) ++at;
    if (digits == 0 || at >= m_Line.size() || m_Line[at] != '}' || at + 1 != m_Line.size())
      return Fail(ZRImapRead::kBad, "Invalid literal");
    // The bound holds before anything is read or allocated; a refused
    // synchronising literal gets no "+", so the client sends nothing.
    m_bLiteralRefused = true;
    if (n > m_MaxLiteral) return Fail(ZRImapRead::kBad, "Literal too large");
    if (++m_Literals > ZRImapReader::kMaxLiterals && m_MaxLiteral <= ZRImapReader::kMaxLine)
      return Fail(ZRImapRead::kBad, "Too many literals");
    if (m_MaxLiteral <= ZRImapReader::kMaxLine && m_Total + n > ZRImapReader::kMaxCommand)
      return Fail(ZRImapRead::kBad, "Command too long");
    m_bLiteralRefused = false;
    if (!plus && !m_Input.Continue()) return ZRImapRead::kClosed;
    arg->kind = ZRImapArg::Kind::kString;
    arg->literal = true;
    if (!m_Input.ReadLiteral(size_t(n), arg->text)) return ZRImapRead::kClosed;
    m_Total += n;
    // RFC 3501 has no NUL in a literal (CHAR8): a name or flag cut at one
    // would name something else. An APPEND's message is taken as it is.
    bool nul = arg->text.find('\0') != std::string::npos;
    // The line after the octets continues the command: from here on, a
    // refusal looks at its end.
    ZRImapInput::Line got = m_Input.ReadLine(m_Line, ZRImapReader::kMaxLine);
    m_At = 0;
    if (got == ZRImapInput::Line::kClosed) return ZRImapRead::kClosed;
    if (got == ZRImapInput::Line::kTooLong) {
      m_bLineCut = true;
      return Fail(ZRImapRead::kTooLong, "Line too long");
    }
    m_Total += m_Line.size();
    if (m_MaxLiteral <= ZRImapReader::kMaxLine && m_Total > ZRImapReader::kMaxCommand)
      return Fail(ZRImapRead::kBad, "Command too long");
    if (nul && !m_bAppend) return Fail(ZRImapRead::kBad, "NUL in a literal");
    return After();
  }

  ZRImapInput& m_Input;
  ZRImapReader::LiteralLimit m_Limit;
  std::string* m_Error;
  std::string m_Line;
  size_t m_At = 0;
  size_t m_Total = 0;
  size_t m_Literals = 0;
  uint64_t m_MaxLiteral = 0;
  bool m_bAppend = false;
  bool m_bLineCut = false;         // m_Line is an over-long line's head and tail
  bool m_bLiteralRefused = false;  // the marker ending m_Line was refused for a bound
};

bool ParseNumber(std::string_view text, uint32_t* out) {
  if (text == "*") {
    *out = kZRImapStar;
    return true;
  }
  if (text.empty() || text.size() > 10 || text[0] == '0') return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n > UINT32_MAX) return false;
  *out = uint32_t(n);
  return true;
}

}  // namespace

bool ZRIsImapAtomChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return !IsCtl(u) && u < 0x80 && !strchr(" (){%*\"\\]", c);
}

size_t ZRImapReader::DefaultLimit(std::string_view name) {
  // APPEND carries a whole message; the session bounds it by its own rule.
  return name == "APPEND" ? size_t(1) << 30 : kMaxLine;
}

ZRImapRead ZRImapReader::Read(ZRImapInput& input, ZRImapCommand* out, std::string* error, LiteralLimit limit) {
  *out = ZRImapCommand();
  if (error) error->clear();
  Parser parser(input, limit ? limit : &DefaultLimit, error);
  return parser.Run(out);
}

bool ParseUID(std::string_view text, ZRImapSet* out) {
  out->clear();
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
    std::string_view part = text.substr(start, length);
    size_t colon = part.find(':');
    ZRImapRange range;
    if (colon == std::string_view::npos) {
      if (!ParseNumber(part, &range.low)) return false;
      range.high = range.low;
    } else {
      if (!ParseNumber(part.substr(0, colon), &range.low) || !ParseNumber(part.substr(colon + 1), &range.high))
        return false;
    }
    // No cap on the ranges: the command line bounds them.
    out->push_back(range);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool CheckUID(const ZRImapSet& set, uint32_t value, uint32_t largest) {
  for (const ZRImapRange& r : set) {
    uint32_t a = r.low == kZRImapStar ? largest : r.low;
    uint32_t b = r.high == kZRImapStar ? largest : r.high;
    if (a > b) std::swap(a, b);
    if (value >= a && value <= b) return true;
  }
  return false;
}
