// MIME header parameters, RFC 2231 and RFC 2047 decoded (see
// ZRMimeParameter.h).
#include "ZRMimeParameter.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ZRHtmlSanitiser.h"
#include "ZRRtlCharset.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += char(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

bool IsUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    // Overlong forms and surrogates are not UTF-8.
    if (len == 2 && c < 0xC2) return false;
    if (len == 3 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0))) return false;
    if (len == 4 && ((c == 0xF0 && p[i + 1] < 0x90) || c > 0xF4 || (c == 0xF4 && p[i + 1] >= 0x90))) return false;
    i += len;
  }
  return true;
}

// Bytes in a charset as UTF-8 (see the header for the fall-backs).
std::string ToUtf8(const std::string& bytes, const std::string& charset) {
  if (charset.empty()) return IsUtf8(bytes) ? bytes : ZRHtmlSanitiser::ToUtf8(bytes, "ISO-8859-1");
  return ZRHtmlSanitiser::ToUtf8(bytes, charset.c_str());
}

// The RFC 2047 words of a plain value, decoded.
std::string EncodedWordsDecoded(const std::string& value) {
  if (value.find("=?") == std::string::npos) return value;
  std::vector<char> buffer(value.size() * 3 + 64, '\0');
  memcpy(buffer.data(), value.data(), value.size());
  ZRDecodeIsoText(buffer.data(), buffer.size());
  return std::string(buffer.data());
}

// A quoted string from its opening quote: its text and the index after it.
size_t Unquote(std::string_view s, size_t at, std::string* out) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      *out += s[++i];
    } else if (s[i] == '"') {
      return i + 1;
    } else {
      *out += s[i];
    }
  }
  return s.size();  // an unclosed quote runs to the end
}

// "name*", "name*N" or "name*N*" taken apart.
struct NameForm {
  std::string base;
  bool extended = false;  // percent-encoded (a trailing '*')
  bool section = false;   // a continuation section
  unsigned number = 0;
  bool valid = true;
};

NameForm FormOf(const std::string& name) {
  NameForm form;
  size_t star = name.find('*');
  form.base = name.substr(0, star);
  if (star == std::string::npos) return form;
  std::string_view rest = std::string_view(name).substr(star + 1);
  if (rest.empty()) {
    form.extended = true;
    return form;
  }
  if (rest.back() == '*') {
    form.extended = true;
    rest.remove_suffix(1);
  }
  if (rest.empty() || rest.size() > 3) {
    form.valid = false;
    return form;
  }
  for (char c : rest) {
    if (c < '0' || c > '9') {
      form.valid = false;
      return form;
    }
    form.number = form.number * 10 + unsigned(c - '0');
  }
  form.section = true;
  form.valid = form.number <= ZRMimeParameter::kMaxSection;
  return form;
}

// charset'language'text of an extended value (the continuation "name*0*" or
// the single form); without both quotes the whole value is the text.
void SplitExtended(const std::string& value, std::string* charset, std::string* language, std::string* text) {
  size_t q1 = value.find('\'');
  size_t q2 = q1 == std::string::npos ? std::string::npos : value.find('\'', q1 + 1);
  if (q2 == std::string::npos) {
    *text = value;
    return;
  }
  *charset = std::string(Trim(std::string_view(value).substr(0, q1)));
  *language = value.substr(q1 + 1, q2 - q1 - 1);
  *text = value.substr(q2 + 1);
}

struct Section {
  unsigned number;
  bool extended;
  std::string value;
};

struct Collected {
  std::string name;
  bool hasPlain = false;
  std::string plain;
  bool hasSingle = false;
  std::string single;
  std::vector<Section> sections;
};

Collected* Entry(std::vector<Collected>& all, const std::string& base) {
  for (Collected& c : all)
    if (c.name == base) return &c;
  all.emplace_back();
  all.back().name = base;
  return &all.back();
}

// Files one piece under its parameter; a form given twice keeps the first.
void Add(Collected* c, const NameForm& form, std::string value) {
  if (form.section) {
    c->sections.push_back({form.number, form.extended, std::move(value)});
  } else if (form.extended) {
    if (!c->hasSingle) c->single = std::move(value);
    c->hasSingle = true;
  } else {
    if (!c->hasPlain) c->plain = std::move(value);
    c->hasPlain = true;
  }
}

// The value by the first form present (see the header); false when no form
// gives one (only sections that do not start at 0).
bool Resolve(const Collected& c, ZRMimeParameter::Decoded* result) {
  ZRMimeParameter::Decoded& out = *result;
  out.name = c.name;
  if (c.hasSingle) {
    std::string text;
    SplitExtended(c.single, &out.charset, &out.language, &text);
    out.value = ToUtf8(PercentDecoded(text), out.charset);
    return true;
  }
  if (!c.sections.empty()) {
    std::vector<const Section*> order;
    for (const Section& s : c.sections) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const Section* a, const Section* b) { return a->number < b->number; });
    std::string bytes;
    unsigned next = 0;
    for (const Section* s : order) {
      if (s->number != next) {
        if (s->number < next) continue;  // the same number again: the first counts
        break;                           // a gap ends the value
      }
      ++next;
      if (!s->extended) {
        bytes += s->value;
        continue;
      }
      std::string text = s->value;
      if (s->number == 0) SplitExtended(s->value, &out.charset, &out.language, &text);
      bytes += PercentDecoded(text);
    }
    if (next > 0) {
      out.value = ToUtf8(bytes, out.charset);
      return true;
    }
    out.charset.clear();
    out.language.clear();
  }
  if (!c.hasPlain) return false;
  out.value = ToUtf8(EncodedWordsDecoded(c.plain), "");
  return true;
}

}  // namespace

namespace {

}  // namespace

std::string ZRMimeParameter::WithoutComments(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const size_t n = field.size();
  for (size_t i = 0; i < n; ++i) {
    char c = field[i];
    if (c == '"') {
      // The quoted string whole, its backslash pairs included.
      size_t start = i;
      for (++i; i < n && field[i] != '"'; ++i)
        if (field[i] == '\\' && i + 1 < n) ++i;
      out.append(field.substr(start, std::min(i + 1, n) - start));
      continue;
    }
    if (c != '(') {
      out += c;
      continue;
    }
    int depth = 0;
    for (; i < n; ++i) {
      if (field[i] == '\\') {
        ++i;
      } else if (field[i] == '(') {
        ++depth;
      } else if (field[i] == ')' && --depth == 0) {
        break;
      }
    }
    out += ' ';
  }
  return out;
}

namespace {

// The pieces of a field value; names lower-cased or as written.
std::vector<ZRMimeParameter::Raw> Pieces(std::string_view written, bool lower) {
  std::vector<ZRMimeParameter::Raw> out;
  // Only a field with a comment is copied.
  std::string stripped;
  std::string_view field = written;
  if (written.find('(') != std::string_view::npos) {
    stripped = ZRMimeParameter::WithoutComments(written);
    field = stripped;
  }
  // The type or disposition before the first ';' (a quote there is taken
  // as text: it belongs to no parameter).
  size_t i = field.find(';');
  if (i == std::string_view::npos) return out;
  ++i;
  const size_t n = field.size();
  while (i < n) {
    size_t nameStart = i;
    while (i < n && field[i] != '=' && field[i] != ';') ++i;
    std::string_view written = Trim(field.substr(nameStart, i - nameStart));
    std::string name = lower ? Lower(written) : std::string(written);
    if (i >= n || field[i] == ';') {
      ++i;  // a piece without '=' names nothing
      continue;
    }
    ++i;  // '='
    while (i < n && IsSpace(field[i])) ++i;
    std::string value;
    if (i < n && field[i] == '"') {
      i = Unquote(field, i, &value);
      while (i < n && field[i] != ';') ++i;  // text after the closing quote
    } else {
      size_t valueStart = i;
      while (i < n && field[i] != ';') ++i;
      value = std::string(Trim(field.substr(valueStart, i - valueStart)));
    }
    ++i;  // ';'
    if (!name.empty()) out.push_back({std::move(name), std::move(value)});
  }
  return out;
}

// One section of a continued parameter as AsWritten sorts them.
struct Written {
  std::string base;  // the name before its '*', as written
  unsigned number = 0;
  bool extended = false;
  std::string value;
};

// A plain section joined to extended ones is percent-encoded text: only
// its own percent signs need escaping.
void AppendEscaped(std::string* out, const std::string& value) {
  for (char c : value) {
    if (c == '%') *out += "%25";
    else *out += c;
  }
}

}  // namespace

std::vector<ZRMimeParameter::Raw> ZRMimeParameter::Split(std::string_view field) { return Pieces(field, true); }

std::vector<ZRMimeParameter::Raw> ZRMimeParameter::AsWritten(std::string_view field) {
  std::vector<Raw> out;
  std::vector<Written> sections;
  for (Raw& raw : Pieces(field, false)) {
    NameForm form = FormOf(raw.name);
    // "name*", "name*N" and "name*N*" are RFC 2231 pieces; anything else
    // (a plain name, a malformed star form) goes out as it stands.
    size_t star = raw.name.find('*');
    if (star == std::string::npos || star == 0 || !form.valid) {
      out.push_back(std::move(raw));
      continue;
    }
    sections.push_back({raw.name.substr(0, star), form.number, form.extended, std::move(raw.value)});
  }
  std::stable_sort(sections.begin(), sections.end(), [](const Written& a, const Written& b) {
    int c = a.base.compare(b.base);
    return c != 0 ? c < 0 : a.number < b.number;
  });
  for (size_t i = 0, next = 0; i < sections.size(); i = next) {
    // One parameter: its sections numbered 0, 1, 2 ... (names without case).
    bool whole = true, extended = false;
    unsigned expected = 0;
    for (next = i; next < sections.size() && strcasecmp(sections[next].base.c_str(), sections[i].base.c_str()) == 0;
         ++next) {
      whole = whole && sections[next].number == expected++;
      extended = extended || sections[next].extended;
    }
    if (!whole) {
      // A gap or a number twice: every section as it was written.
      for (size_t k = i; k < next; ++k) {
        const Written& w = sections[k];
        out.push_back({w.base + "*" + std::to_string(w.number) + (w.extended ? "*" : ""), w.value});
      }
      continue;
    }
    Raw joined{sections[i].base + (extended ? "*" : ""), {}};
    // Extended text begins with its charset and language.
    if (extended && !sections[i].extended) joined.value = "''";
    for (size_t k = i; k < next; ++k) {
      if (extended && !sections[k].extended) AppendEscaped(&joined.value, sections[k].value);
      else joined.value += sections[k].value;
    }
    out.push_back(std::move(joined));
  }
  return out;
}

std::vector<ZRMimeParameter::Decoded> ZRMimeParameter::Decode(std::string_view field) {
  std::vector<Collected> all;
  for (Raw& raw : Split(field)) {
    NameForm form = FormOf(raw.name);
    if (!form.valid || form.base.empty()) continue;
    Add(Entry(all, form.base), form, std::move(raw.value));
  }
  std::vector<Decoded> out;
  out.reserve(all.size());
  for (const Collected& c : all) {
    Decoded d;
    if (Resolve(c, &d)) out.push_back(std::move(d));
  }
  return out;
}

bool ZRMimeParameter::Get(std::string_view field, std::string_view name, std::string* value) {
  value->clear();
  std::string wanted = Lower(name);
  // Only the pieces of that name are decoded.
  Collected c;
  c.name = wanted;
  for (Raw& raw : Split(field)) {
    if (raw.name.compare(0, wanted.size(), wanted) != 0) continue;
    NameForm form = FormOf(raw.name);
    if (form.valid && form.base == wanted) Add(&c, form, std::move(raw.value));
  }
  Decoded d;
  if (!Resolve(c, &d)) return false;
  *value = std::move(d.value);
  return true;
}
