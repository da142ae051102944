// FETCH data items (see ZRImapFetchItems.h).
#include "ZRImapFetchItems.h"

#include <cstring>
#include <strings.h>

#include "ZRImapString.h"

namespace {

bool IsCtl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A character of a field name given as an atom.
bool IsNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return !IsCtl(u) && u < 0x80 && !strchr(" ()\"{]\\", c);
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<ZRImapFetchItem>* items, std::string* error)
      : m_Text(text), m_Items(items), m_Error(error) {}

  bool Run() {
    m_Items->clear();
    if (Peek() == '(') {
      ++m_At;
      if (!Att()) return false;
      while (Peek() == ' ') {
        ++m_At;
        if (!Att()) return false;
      }
      if (Peek() != ')') return Fail("Missing ')' after the items");
      ++m_At;
    } else if (!Macro() && !Att()) {
      return false;
    }
    if (m_At != m_Text.size()) return Fail("Junk after the items");
    return true;
  }

 private:
  char Peek() const { return m_At < m_Text.size() ? m_Text[m_At] : '\0'; }

  bool Fail(const char* text) {
    if (m_Error && m_Error->empty()) *m_Error = text;
    return false;
  }

  // The word at the cursor (letters, digits, '.', '-'), not consumed.
  std::string_view Word() const {
    size_t end = m_At;
    while (end < m_Text.size() && (isalnum(static_cast<unsigned char>(m_Text[end])) || m_Text[end] == '.'))
      ++end;
    return m_Text.substr(m_At, end - m_At);
  }

  static bool Is(std::string_view word, const char* name) {
    return word.size() == strlen(name) && strncasecmp(word.data(), name, word.size()) == 0;
  }

  void Add(ZRImapFetchItem::Kind kind) {
    ZRImapFetchItem item;
    item.kind = kind;
    m_Items->push_back(std::move(item));
  }

  // A macro stands alone.
  bool Macro() {
    using K = ZRImapFetchItem::Kind;
    std::string_view word = Word();
    if (m_At + word.size() != m_Text.size()) return false;
    if (Is(word, "ALL") || Is(word, "FAST") || Is(word, "FULL")) {
      for (K k : {K::kFlags, K::kInternalDate, K::kSize}) Add(k);
      if (!Is(word, "FAST")) Add(K::kEnvelope);
      if (Is(word, "FULL")) Add(K::kBody);
      m_At += word.size();
      return true;
    }
    return false;
  }

  bool Att() {
    using K = ZRImapFetchItem::Kind;
    struct Simple {
      const char* name;
      K kind;
    };
    static const Simple kSimple[] = {
        {"ENVELOPE", K::kEnvelope},  {"FLAGS", K::kFlags},           {"INTERNALDATE", K::kInternalDate},
        {"UID", K::kUid},            {"RFC822", K::kRfc822},         {"RFC822.HEADER", K::kRfc822Header},
        {"RFC822.SIZE", K::kSize},   {"RFC822.TEXT", K::kRfc822Text}, {"BODYSTRUCTURE", K::kBodyStructure},
    };
    std::string_view word = Word();
    if (word.empty()) return Fail("Missing fetch item");
    m_At += word.size();
    bool section = Peek() == '[';
    for (const Simple& s : kSimple) {
      if (!Is(word, s.name)) continue;
      if (section) return Fail("Unexpected section");
      Add(s.kind);
      return true;
    }
    bool peek = Is(word, "BODY.PEEK");
    if (!peek && !Is(word, "BODY")) return Fail("Unknown fetch item");
    if (!section) {
      if (peek) return Fail("BODY.PEEK needs a section");
      Add(K::kBody);
      return true;
    }
    ZRImapFetchItem item;
    item.kind = K::kSection;
    item.peek = peek;
    ++m_At;  // '['
    if (!Section(&item)) return false;
    if (Peek() != ']') return Fail("Missing ']'");
    ++m_At;
    if (Peek() == '<' && !ParsePartial(&item)) return false;
    m_Items->push_back(std::move(item));
    return true;
  }

  // section-spec, up to (not including) the closing ']'.
  bool Section(ZRImapFetchItem* item) {
    while (isdigit(static_cast<unsigned char>(Peek()))) {
      uint32_t n = 0;
      if (!Number(&n) || n == 0) return Fail("Invalid part number");
      if (!item->part.empty()) item->part += '.';
      item->part += std::to_string(n);
      if (Peek() != '.') return true;
      ++m_At;
      if (!isdigit(static_cast<unsigned char>(Peek()))) break;
    }
    if (Peek() == ']') return item->part.empty() ? true : Fail("Trailing '.' in a section");
    return SectionText(item);
  }

  bool SectionText(ZRImapFetchItem* item) {
    using T = ZRImapFetchItem::Text;
    std::string_view word = Word();
    m_At += word.size();
    if (Is(word, "HEADER")) {
      item->text = T::kHeader;
    } else if (Is(word, "TEXT")) {
      item->text = T::kText;
    } else if (Is(word, "MIME") && !item->part.empty()) {
      item->text = T::kMime;
    } else if (Is(word, "HEADER.FIELDS") || Is(word, "HEADER.FIELDS.NOT")) {
      item->text = word.size() == 13 ? T::kHeaderFields : T::kHeaderFieldsNot;
      if (Peek() != ' ') return Fail("Missing field list");
      ++m_At;
      return FieldList(item);
    } else {
      return Fail("Unknown section");
    }
    return true;
  }

  bool FieldList(ZRImapFetchItem* item) {
    if (Peek() != '(') return Fail("Missing field list");
    ++m_At;
    while (true) {
      std::string name;
      if (!AString(&name)) return false;
      item->fields.push_back(std::move(name));
      if (Peek() == ')') {
        ++m_At;
        return true;
      }
      if (Peek() != ' ') return Fail("Invalid field list");
      ++m_At;
    }
  }

  bool AString(std::string* out) {
    if (Peek() == '"') {
      ++m_At;
      while (m_At < m_Text.size()) {
        char c = m_Text[m_At++];
        if (c == '"') return out->empty() ? Fail("Empty field name") : true;
        if (c == '\\') {
          if (m_At >= m_Text.size()) break;
          c = m_Text[m_At++];
          if (c != '"' && c != '\\') return Fail("Invalid escape");
        } else if (IsCtl(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
          return Fail("Invalid character in a field name");
        }
        *out += c;
      }
      return Fail("Missing '\"'");
    }
    while (m_At < m_Text.size() && IsNameChar(m_Text[m_At])) *out += m_Text[m_At++];
    return out->empty() ? Fail("Missing field name") : true;
  }

  bool ParsePartial(ZRImapFetchItem* item) {
    ++m_At;  // '<'
    if (!Number(&item->origin) || Peek() != '.') return Fail("Invalid partial");
    ++m_At;
    if (!Number(&item->length) || item->length == 0 || Peek() != '>') return Fail("Invalid partial");
    ++m_At;
    item->partial = true;
    return true;
  }

  // A decimal number of at most 32 bits.
  bool Number(uint32_t* out) {
    uint64_t n = 0;
    size_t start = m_At;
    while (isdigit(static_cast<unsigned char>(Peek()))) {
      n = n * 10 + uint64_t(Peek() - '0');
      if (n > UINT32_MAX) return false;
      ++m_At;
    }
    *out = uint32_t(n);
    return m_At > start;
  }

  std::string_view m_Text;
  size_t m_At = 0;
  std::vector<ZRImapFetchItem>* m_Items;
  std::string* m_Error;
};

// A field name as the response echoes it: an atom when it is one.
void AppendName(std::string& out, const std::string& name) {
  bool atom = !name.empty();
  for (char c : name)
    if (!IsNameChar(c)) atom = false;
  if (atom)
    out += name;
  else
    ZRImapString::Append(out, name);
}

}  // namespace

bool ParseFetchItems(std::string_view text, std::vector<ZRImapFetchItem>* items, std::string* error) {
  if (error) error->clear();
  Parser parser(text, items, error);
  if (parser.Run()) return true;
  items->clear();
  return false;
}

std::string ZRImapFetchItem::ResponseName() const {
  switch (kind) {
    case Kind::kUid: return "UID";
    case Kind::kFlags: return "FLAGS";
    case Kind::kInternalDate: return "INTERNALDATE";
    case Kind::kSize: return "RFC822.SIZE";
    case Kind::kEnvelope: return "ENVELOPE";
    case Kind::kBodyStructure: return "BODYSTRUCTURE";
    case Kind::kBody: return "BODY";
    case Kind::kRfc822: return "RFC822";
    case Kind::kRfc822Header: return "RFC822.HEADER";
    case Kind::kRfc822Text: return "RFC822.TEXT";
    case Kind::kSection: break;
  }
  static const char* const kTexts[] = {"", "HEADER", "HEADER.FIELDS", "HEADER.FIELDS.NOT", "TEXT", "MIME"};
  std::string name = "BODY[" + part;
  if (text != Text::kWhole) {
    if (!part.empty()) name += '.';
    name += kTexts[int(text)];
  }
  if (text == Text::kHeaderFields || text == Text::kHeaderFieldsNot) {
    name += " (";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) name += ' ';
      AppendName(name, fields[i]);
    }
    name += ')';
  }
  name += ']';
  if (partial) name += "<" + std::to_string(origin) + ">";
  return name;
}

bool ZRImapFetchItem::SetsSeen() const {
  return (kind == Kind::kSection && !peek) || kind == Kind::kRfc822 || kind == Kind::kRfc822Text;
}

std::string ZRImapFetchItem::RangeSection() const {
  const char* suffix = "";
  switch (kind) {
    case Kind::kRfc822Header: return "HEADER";
    case Kind::kRfc822Text: return "TEXT";
    case Kind::kSection: break;
    default: return "";
  }
  switch (text) {
    case Text::kWhole: suffix = ""; break;
    case Text::kHeader:
    case Text::kHeaderFields:
    case Text::kHeaderFieldsNot: suffix = "HEADER"; break;
    case Text::kText: suffix = "TEXT"; break;
    case Text::kMime: suffix = "MIME"; break;
  }
  if (part.empty()) return suffix;
  return *suffix ? part + "." + suffix : part;
}

size_t ZRImapHeaderEnd(std::string_view data) {
  size_t at = 0;
  while (at < data.size()) {
    size_t nl = data.find('\n', at);
    if (nl == std::string_view::npos) return data.size();
    size_t content = nl - at;
    if (content == 0 || (content == 1 && data[at] == '\r')) return nl + 1;
    at = nl + 1;
  }
  return data.size();
}

std::string ZRImapFilterFields(std::string_view header, const std::vector<std::string>& names, bool notIn) {
  std::string out;
  size_t at = 0;
  bool keep = false;
  bool blank = false;     // the header ends in its blank line
  bool unended = false;   // the last line kept has no line end
  while (at < header.size()) {
    size_t nl = header.find('\n', at);
    size_t end = nl == std::string_view::npos ? header.size() : nl + 1;
    std::string_view line = header.substr(at, end - at);
    at = end;
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
    if (content.empty()) {  // the blank line: the header ends
      blank = true;
      break;
    }
    if (content[0] != ' ' && content[0] != '\t') {
      size_t colon = content.find(':');
      std::string_view name = colon == std::string_view::npos ? std::string_view() : content.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      bool named = false;
      for (const std::string& n : names)
        if (!name.empty() && n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0)
          named = true;
      keep = named != notIn;
    }
    if (keep) {
      out.append(line.data(), line.size());
      unended = nl == std::string_view::npos;
    }
  }
  // A message that is all header, without the blank line, gets none from
  // HEADER.FIELDS.NOT (RFC 3501 6.4.5) and its last line as stored;
  // HEADER.FIELDS ends its lines and adds one all the same, as Dovecot does.
  if (notIn && !blank) return out;
  if (unended) out += "\r\n";
  out += "\r\n";
  return out;
}

const std::vector<std::string>& ZRImapKeptFieldNames() {
  // What desktop clients ask to draw a message list (Thunderbird's list
  // view, Evolution's and Apple Mail's commonest fields).
  static const std::vector<std::string> names = {
      "From",        "To",         "Cc",         "Bcc",      "Reply-To",   "Sender",     "Subject",
      "Date",        "Message-ID", "References", "In-Reply-To", "Newsgroups", "Content-Type", "MIME-Version",
      "Priority",    "X-Priority", "Importance"};
  return names;
}

std::string ZRImapKeptFields(std::string_view header) { return ZRImapFilterFields(header, ZRImapKeptFieldNames(), false); }

bool ZRImapKeptFieldsCover(const std::vector<std::string>& names) {
  const std::vector<std::string>& kept = ZRImapKeptFieldNames();
  for (const std::string& n : names) {
    bool found = false;
    for (const std::string& k : kept)
      if (k.size() == n.size() && strncasecmp(k.data(), n.data(), n.size()) == 0) found = true;
    if (!found) return false;
  }
  return true;
}
