// The IMAP envelope of a message header (see ZRImapEnvelope.h).
#include "ZRImapEnvelope.h"

#include <cstring>

#include "ZRImapString.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (IsBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// --- address-list tokens --------------------------------------------------------------

enum class Tok { Atom, Quoted, Literal, Special, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;     // atom text, unescaped quoted text, "[literal]", or the special
  std::string comment;  // the text of a comment right after the token
};

bool IsSpecial(char c) { return strchr("<>:;@,", c) != nullptr && c != '\0'; }

bool IsAtomChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return false;
  return !IsSpecial(c) && c != '(' && c != ')' && c != '"' && c != '[' && c != ']' && c != '\\';
}

// Splits an address-list value into tokens, skipping blanks and comments.
std::vector<Token> Tokenise(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (IsBlank(c) || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '(') {
      // A comment, nested, with quoted pairs; an unclosed one ends the text.
      // Its text stays with the token before it: "user@host (Real Name)"
      // names the address by it.
      int depth = 0;
      std::string text;
      while (i < n) {
        if (s[i] == '\\' && i + 1 < n) {
          if (depth > 0) text += s[i + 1];
          i += 2;
          continue;
        }
        if (s[i] == '(' && depth++ == 0) {
          ++i;
          continue;
        }
        if (s[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
        if (s[i] != '\r' && s[i] != '\n') text += s[i];
        ++i;
      }
      if (!out.empty()) out.back().comment = std::string(Trim(text));
    } else if (c == '"') {
      Token t{Tok::Quoted, {}, {}};
      ++i;
      while (i < n && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < n) ++i;
        if (s[i] != '\r' && s[i] != '\n') t.text += s[i];
        ++i;
      }
      if (i < n) ++i;
      out.push_back(std::move(t));
    } else if (c == '[') {
      Token t{Tok::Literal, "[", {}};
      ++i;
      while (i < n && s[i] != ']') {
        if (s[i] == '\\' && i + 1 < n) ++i;
        if (!IsBlank(s[i]) && s[i] != '\r' && s[i] != '\n') t.text += s[i];
        ++i;
      }
      if (i < n) ++i;
      t.text += ']';
      out.push_back(std::move(t));
    } else if (IsSpecial(c)) {
      out.push_back({Tok::Special, std::string(1, c), {}});
      ++i;
    } else if (IsAtomChar(c)) {
      Token t{Tok::Atom, {}, {}};
      while (i < n && IsAtomChar(s[i])) t.text += s[i++];
      out.push_back(std::move(t));
    } else {
      ++i;  // a stray ')', ']' or backslash
    }
  }
  out.push_back({Tok::End, {}, {}});
  return out;
}

class AddressParser {
 public:
  explicit AddressParser(std::string_view text) : m_Tokens(Tokenise(text)) {}

  std::vector<ZRImapEnvelope::Address> Parse() {
    while (Peek().kind != Tok::End) {
      if (IsSpecialTok(",") || IsSpecialTok(";")) {
        ++m_At;
        continue;
      }
      size_t before = m_At;
      if (!Item()) SkipToComma();
      if (m_At == before) ++m_At;  // always progress
    }
    return std::move(m_List);
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    size_t i = m_At + ahead;
    return i < m_Tokens.size() ? m_Tokens[i] : m_Tokens.back();
  }
  bool IsSpecialTok(const char* s, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::Special && Peek(ahead).text == s;
  }
  bool IsWord(size_t ahead = 0) const {
    Tok k = Peek(ahead).kind;
    return k == Tok::Atom || k == Tok::Quoted;
  }
  void SkipToComma() {
    while (Peek().kind != Tok::End && !IsSpecialTok(",")) ++m_At;
  }

  // The words of a display name joined by single blanks.
  std::string Phrase() {
    std::string text;
    while (IsWord()) {
      if (!text.empty()) text += ' ';
      text += Peek().text;
      ++m_At;
    }
    return text;
  }

  // local-part: words joined as they stand; a quoted word keeps its quotes
  // so that mailbox@host stays an address.
  std::string LocalPart() {
    std::string text;
    while (IsWord()) {
      if (Peek().kind == Tok::Quoted) {
        text += '"';
        for (char c : Peek().text) {
          if (c == '"' || c == '\\') text += '\\';
          text += c;
        }
        text += '"';
      } else {
        text += Peek().text;
      }
      ++m_At;
    }
    return text;
  }

  std::string Domain() {
    std::string text;
    while (Peek().kind == Tok::Atom || Peek().kind == Tok::Literal) {
      text += Peek().text;
      ++m_At;
    }
    return text;
  }

  // addr-spec after the local part: "@" domain.
  bool AddrSpecRest(ZRImapEnvelope::Address& a) {
    if (!IsSpecialTok("@")) return true;
    ++m_At;
    a.host = Domain();
    return true;
  }

  // "<" [route ":"] addr-spec ">"
  bool AngleAddr(ZRImapEnvelope::Address& a) {
    ++m_At;  // '<'
    if (IsSpecialTok("@")) {
      std::string route;
      while (IsSpecialTok("@") || IsSpecialTok(",")) {
        if (IsSpecialTok(",")) {
          route += ',';
          ++m_At;
          continue;
        }
        ++m_At;
        route += '@';
        route += Domain();
      }
      if (!IsSpecialTok(":")) return false;
      ++m_At;
      a.route = route;
    }
    a.mailbox = LocalPart();
    AddrSpecRest(a);
    if (!IsSpecialTok(">")) return false;
    ++m_At;
    return true;
  }

  // A mailbox: addr-spec or [phrase] angle-addr. start is the first token.
  bool Mailbox(bool inGroup) {
    ZRImapEnvelope::Address a;
    size_t start = m_At;
    // Look ahead over words for what follows them.
    size_t k = 0;
    while (IsWord(k) || Peek(k).kind == Tok::Literal) ++k;
    if (IsSpecialTok("<", k)) {
      std::string name = Phrase();
      if (Peek().kind == Tok::Literal) return false;
      a.name = name;
      a.hasName = !name.empty();
      if (!AngleAddr(a)) return false;
    } else if (IsSpecialTok(":", k) && !inGroup) {
      return false;  // a group, handled by the caller
    } else {
      m_At = start;
      a.mailbox = LocalPart();
      AddrSpecRest(a);
      if (a.mailbox.empty() && a.host.empty()) return false;
      // The old form "user@host (Real Name)": the comment is the name.
      const std::string& comment = m_Tokens[m_At - 1].comment;
      if (!comment.empty()) {
        a.name = comment;
        a.hasName = true;
      }
    }
    m_List.push_back(std::move(a));
    return true;
  }

  bool Group() {
    std::string name = Phrase();
    if (!IsSpecialTok(":")) return false;
    ++m_At;
    ZRImapEnvelope::Address start;
    start.groupStart = true;
    start.mailbox = name;
    m_List.push_back(start);
    while (Peek().kind != Tok::End && !IsSpecialTok(";")) {
      if (IsSpecialTok(",")) {
        ++m_At;
        continue;
      }
      size_t before = m_At;
      if (!Mailbox(true)) {
        while (Peek().kind != Tok::End && !IsSpecialTok(",") && !IsSpecialTok(";")) ++m_At;
      }
      if (m_At == before) ++m_At;
    }
    if (IsSpecialTok(";")) ++m_At;
    ZRImapEnvelope::Address end;
    end.groupEnd = true;
    m_List.push_back(end);
    return true;
  }

  bool Item() {
    size_t k = 0;
    while (IsWord(k)) ++k;
    if (k > 0 && IsSpecialTok(":", k)) return Group();
    size_t before = m_List.size();
    if (Mailbox(false)) return true;
    m_List.resize(before);
    return false;
  }

  std::vector<Token> m_Tokens;
  size_t m_At = 0;
  std::vector<ZRImapEnvelope::Address> m_List;
};

// The first field of each of the names (without case), found in one pass
// over the header: values[i] receives the unfolded, trimmed value of the
// first field called names[i] and found[i] says whether there was one.
void FirstFields(std::string_view header, const char* const* names, size_t count, std::string* values,
                 bool* found) {
  size_t missing = count;
  for (size_t i = 0; i < count; ++i) found[i] = false;
  size_t pos = 0, n = header.size();
  while (pos < n && missing > 0) {
    size_t end = header.find('\n', pos);
    size_t next = end == std::string_view::npos ? n : end + 1;
    std::string_view line = header.substr(pos, next - pos);
    std::string_view content = Trim(line);
    if (content.empty() && !IsBlank(line.empty() ? 'x' : line[0])) return;  // the blank line
    if (!IsBlank(line[0])) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view field = line.substr(0, colon);
        while (!field.empty() && IsBlank(field.back())) field.remove_suffix(1);
        for (size_t i = 0; i < count; ++i) {
          if (found[i] || !SameName(field, names[i])) continue;
          std::string text(line.substr(colon + 1));
          // Continuation lines: the line end before them goes.
          size_t at = next;
          while (at < n && IsBlank(header[at])) {
            size_t e = header.find('\n', at);
            size_t nx = e == std::string_view::npos ? n : e + 1;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            text.append(header.substr(at, nx - at));
            at = nx;
          }
          values[i] = std::string(Trim(text));
          found[i] = true;
          --missing;
          break;
        }
      }
    }
    pos = next;
  }
}

}  // namespace

bool ZRImapEnvelope::FindField(std::string_view header, std::string_view name, std::string& value) {
  std::string wanted(name);
  const char* names[] = {wanted.c_str()};
  bool found = false;
  FirstFields(header, names, 1, &value, &found);
  return found;
}

std::vector<ZRImapEnvelope::Address> ZRImapEnvelope::ParseAddressList(std::string_view text) {
  return AddressParser(text).Parse();
}

void ZRImapEnvelope::AppendAddresses(std::string& out, const std::vector<Address>& list) {
  if (list.empty()) {
    out += "NIL";
    return;
  }
  out += '(';
  for (const Address& a : list) {
    if (a.groupEnd) {
      out += "(NIL NIL NIL NIL)";
      continue;
    }
    if (a.groupStart) {
      out += "(NIL NIL ";
      ZRImapString::Append(out, a.mailbox);
      out += " NIL)";
      continue;
    }
    out += '(';
    if (a.hasName)
      ZRImapString::Append(out, a.name);
    else
      out += "NIL";
    out += ' ';
    ZRImapString::AppendNonEmpty(out, a.route);
    out += ' ';
    ZRImapString::Append(out, a.mailbox);
    out += ' ';
    // A NIL host marks a group; a mailbox without a domain gets "".
    ZRImapString::Append(out, a.host);
    out += ')';
  }
  out += ')';
}

void ZRImapEnvelope::Append(std::string& out, std::string_view header) {
  // Every field the envelope names, in one pass over the header.
  enum { kDate, kSubject, kFrom, kSender, kReplyTo, kTo, kCc, kBcc, kInReplyTo, kMessageId, kFields };
  static const char* const kNames[kFields] = {"Date", "Subject", "From", "Sender", "Reply-To",
                                              "To", "Cc", "Bcc", "In-Reply-To", "Message-ID"};
  std::string values[kFields];
  bool found[kFields];
  FirstFields(header, kNames, kFields, values, found);
  auto text = [&](int field) {
    if (found[field])
      ZRImapString::Append(out, values[field]);
    else
      out += "NIL";
  };
  out += '(';
  text(kDate);
  out += ' ';
  text(kSubject);
  std::vector<Address> lists[6];
  for (int i = 0; i < 6; ++i)
    if (found[kFrom + i]) lists[i] = ParseAddressList(values[kFrom + i]);
  if (lists[1].empty()) lists[1] = lists[0];  // sender
  if (lists[2].empty()) lists[2] = lists[0];  // reply-to
  for (const auto& list : lists) {
    out += ' ';
    AppendAddresses(out, list);
  }
  out += ' ';
  text(kInReplyTo);
  out += ' ';
  text(kMessageId);
  out += ')';
}
