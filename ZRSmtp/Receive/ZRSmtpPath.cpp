// The SMTP envelope argument reader (see ZRSmtpPath.h).
#include "ZRSmtpPath.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;
constexpr size_t kMaxPath = 256;

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 5322 atext.
bool IsAtext(char c) { return IsAlnum(c) || (c != 0 && strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr); }

// A cursor over the argument.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_Text(text) {}
  bool AtEnd() const { return m_At >= m_Text.size(); }
  char Peek() const { return AtEnd() ? '\0' : m_Text[m_At]; }
  bool Take(char c) {
    if (AtEnd() || m_Text[m_At] != c) return false;
    ++m_At;
    return true;
  }
  size_t At() const { return m_At; }
  std::string_view From(size_t start) const { return m_Text.substr(start, m_At - start); }
  void Skip() { ++m_At; }
  std::string_view Rest() const { return m_Text.substr(m_At); }

 private:
  std::string_view m_Text;
  size_t m_At = 0;
};

// sub-domain *("." sub-domain): letters, digits, inner hyphens.
bool ReadDomain(Reader& in) {
  size_t start = in.At();
  for (;;) {
    if (!IsAlnum(in.Peek())) return false;
    char last = in.Peek();
    while (IsAlnum(in.Peek()) || in.Peek() == '-') {
      last = in.Peek();
      in.Skip();
    }
    if (last == '-') return false;
    if (!in.Take('.')) break;
  }
  return in.At() - start <= kMaxDomain;
}

// The inside of "[...]": an IPv4 address, or "IPv6:" and its characters.
bool ReadLiteral(Reader& in) {
  if (!in.Take('[')) return false;
  size_t start = in.At();
  while (!in.AtEnd() && in.Peek() != ']') in.Skip();
  std::string_view inside = in.From(start);
  if (!in.Take(']')) return false;
  if (inside.size() > 5 && strncasecmp(inside.data(), "IPv6:", 5) == 0) {
    std::string_view rest = inside.substr(5);
    for (char c : rest)
      if (!isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return rest.find(':') != std::string_view::npos;
  }
  int parts = 0;
  size_t at = 0;
  while (at <= inside.size()) {
    size_t dot = inside.find('.', at);
    std::string_view part = inside.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

// Dot-string or quoted string.
bool ReadLocalPart(Reader& in) {
  size_t start = in.At();
  if (in.Take('"')) {
    for (;;) {
      char c = in.Peek();
      if (in.AtEnd() || c < 32 || c > 126) return false;
      in.Skip();
      if (c == '"') break;
      if (c == '\\') {
        char next = in.Peek();
        if (in.AtEnd() || next < 32 || next > 126) return false;
        in.Skip();
      }
    }
  } else {
    for (;;) {
      if (!IsAtext(in.Peek())) return false;
      while (IsAtext(in.Peek())) in.Skip();
      if (!in.Take('.')) break;
    }
  }
  return in.At() - start <= kMaxLocalPart;
}

// "@" domain *("," "@" domain) ":"
bool ReadRoute(Reader& in) {
  do {
    if (!in.Take('@') || !ReadDomain(in)) return false;
  } while (in.Take(','));
  return in.Take(':');
}

bool IsKeywordChar(char c) { return IsAlnum(c) || c == '-'; }
bool IsValueChar(char c) { return c >= 33 && c <= 126 && c != '='; }

// *(1*SP keyword ["=" value]) to the end.
bool ReadParameters(Reader& in, ZRSmtpPath& out) {
  while (!in.AtEnd()) {
    if (in.Peek() != ' ') return false;
    while (in.Take(' ')) {
    }
    if (in.AtEnd()) break;  // blanks at the end of the line
    size_t start = in.At();
    if (!IsAlnum(in.Peek())) return false;
    while (IsKeywordChar(in.Peek())) in.Skip();
    std::string keyword(in.From(start));
    for (char& c : keyword) c = char(toupper(static_cast<unsigned char>(c)));
    std::string value;
    if (in.Take('=')) {
      size_t valueStart = in.At();
      while (IsValueChar(in.Peek())) in.Skip();
      if (in.At() == valueStart) return false;
      value = std::string(in.From(valueStart));
    }
    out.parameters.emplace_back(std::move(keyword), std::move(value));
  }
  return true;
}

}  // namespace

std::string_view ZRSmtpPathDomain(std::string_view address) {
  size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

namespace {

bool ReadPath(Reader& in, bool reverse, ZRSmtpPath& out) {
  in.Take(' ');
  if (!in.Take('<')) return false;
  if (reverse && in.Take('>')) {
    out.nullPath = true;
    return ReadParameters(in, out);
  }
  size_t pathStart = in.At();
  std::string_view rest = in.Rest();
  if (!reverse && rest.size() >= 11 && strncasecmp(rest.data(), "Postmaster>", 11) == 0) {
    for (int i = 0; i < 10; ++i) in.Skip();
    out.postmaster = true;
    out.address = "Postmaster";
  } else {
    if (in.Peek() == '@' && !ReadRoute(in)) return false;
    size_t mailboxStart = in.At();
    if (!ReadLocalPart(in) || !in.Take('@')) return false;
    bool domain = in.Peek() == '[' ? ReadLiteral(in) : ReadDomain(in);
    if (!domain) return false;
    out.address = std::string(in.From(mailboxStart));
  }
  if (in.At() - pathStart + 2 > kMaxPath) return false;
  return in.Take('>') && ReadParameters(in, out);
}

}  // namespace

ZRSmtpPath ZRParseSmtpPath(std::string_view argument, bool reverse) {
  ZRSmtpPath out;
  Reader in(argument);
  if (!ReadPath(in, reverse, out)) return ZRSmtpPath{};
  out.result = ZRSmtpPath::Result::Ok;
  return out;
}
