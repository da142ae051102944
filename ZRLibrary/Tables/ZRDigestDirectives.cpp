// DIGEST-MD5 directive lists (see ZRDigestDirectives.h).
#include "ZRDigestDirectives.h"

#include "ZRTableMatch.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// RFC 2616 token characters: no controls, blanks or separators.
bool IsTokenChar(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F && kSeparators.find(c) == std::string_view::npos;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : m_Text(text) {}
  bool AtEnd() const { return m_At >= m_Text.size(); }
  char Peek() const { return m_Text[m_At]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++m_At;
  }
  bool Take(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++m_At;
    return true;
  }
  bool Token(std::string* out) {
    size_t start = m_At;
    while (!AtEnd() && IsTokenChar(Peek())) ++m_At;
    out->assign(m_Text.substr(start, m_At - start));
    return m_At > start;
  }
  bool Quoted(std::string* out) {
    out->clear();
    if (!Take('"')) return false;
    while (!AtEnd()) {
      char c = m_Text[m_At++];
      if (c == '"') return true;
      if (c == '\\') {
        if (AtEnd()) return false;
        c = m_Text[m_At++];
      }
      *out += c;
    }
    return false;  // the quote never closed
  }

 private:
  std::string_view m_Text;
  size_t m_At = 0;
};

}  // namespace

bool ZRParseDigestDirectives(std::string_view text, std::vector<ZRDigestDirective>* directives) {
  if (!directives) return false;
  directives->clear();
  Reader in(text);
  for (;;) {
    in.SkipBlanks();
    if (in.AtEnd()) return true;
    if (in.Take(',')) continue;  // an empty element
    ZRDigestDirective d;
    if (!in.Token(&d.name)) return false;
    for (char& c : d.name) c = ZRFoldCase(c);
    in.SkipBlanks();
    if (!in.Take('=')) return false;
    in.SkipBlanks();
    if (in.AtEnd()) return false;
    if (in.Peek() == '"' ? !in.Quoted(&d.value) : !in.Token(&d.value)) return false;
    directives->push_back(std::move(d));
    in.SkipBlanks();
    if (in.AtEnd()) return true;
    if (!in.Take(',')) return false;
  }
}

size_t ZRDigestDirectiveCount(const std::vector<ZRDigestDirective>& directives, std::string_view name) {
  size_t n = 0;
  for (const ZRDigestDirective& d : directives) n += d.name == name;
  return n;
}

bool ZRDigestDirectiveOnce(const std::vector<ZRDigestDirective>& directives, std::string_view name,
                           std::string* value) {
  const ZRDigestDirective* found = nullptr;
  for (const ZRDigestDirective& d : directives) {
    if (d.name != name) continue;
    if (found) return false;
    found = &d;
  }
  if (!found) return false;
  if (value) *value = found->value;
  return true;
}
