// Text editing, part copies, splitting and matching (see ZRRtlEdit.h).
#include "ZRRtlEdit.h"

#include <cstring>
#include <initializer_list>

#include "ZRRtlText.h"

namespace {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
inline int CmpSigned(char a, char b) {
  return Sign(int(static_cast<signed char>(a)) - int(static_cast<signed char>(b)));
}

void RemoveLeadingRun(char* text, bool (*match)(char, char), char c) {
  if (!text) return;
  size_t n = 0;
  while (text[n] && match(text[n], c)) ++n;
  if (n) memmove(text, text + n, strlen(text + n) + 1);
}

void RemoveTrailingRun(char* text, bool (*match)(char, char), char c) {
  if (!text) return;
  size_t len = strlen(text);
  while (len > 0 && match(text[len - 1], c)) text[--len] = '\0';
}

bool SameChar(char a, char b) { return a == b; }
bool BlankChar(char a, char) { return IsBlank(a); }

// Starts a bounded copy: zeroes the target; false when nothing may be copied.
bool BeginCopy(const char* source, char* target, size_t capacity) {
  if (!target || capacity == 0) return false;
  memset(target, 0, capacity);
  return source != nullptr && capacity >= 2;
}

void CopyN(char* target, size_t capacity, const char* from, size_t n) {
  if (n > capacity - 1) n = capacity - 1;
  memcpy(target, from, n);
  target[n] = '\0';
}

// The outcome of a wildcard prefix match. Exhausted means that no later start
// in the same text can match either, so a search may stop.
enum class WildResult { kMatch, kMismatch, kExhausted };

WildResult WildSearch(const char* text, const char* pattern, const char** found);

// Prefix match of the pattern at the start of text; *result is the position
// the match yields.
WildResult WildPrefix(const char* text, const char* pattern, const char** result) {
  const char* t = text;
  const char* p = pattern;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) {
        *result = t;
        return WildResult::kMatch;
      }
      const char* found = nullptr;
      WildResult r = WildSearch(t, p, &found);
      if (r != WildResult::kMatch) return WildResult::kExhausted;
      *result = found;
      return WildResult::kMatch;
    }
    if (!*p) {
      *result = text;
      return WildResult::kMatch;
    }
    if (!*t) return WildResult::kExhausted;  // a later start ends sooner still
    if (Lower(*t) != Lower(*p)) return WildResult::kMismatch;
    ++t;
    ++p;
    if (!*t) {
      if (*p) return WildResult::kExhausted;
      *result = text;
      return WildResult::kMatch;
    }
  }
}

// The first start in text at which the pattern matches as a prefix.
WildResult WildSearch(const char* text, const char* pattern, const char** found) {
  if (!text || !*text || !pattern) return WildResult::kExhausted;
  for (const char* s = text; *s; ++s) {
    const char* ignored = nullptr;
    WildResult r = WildPrefix(s, pattern, &ignored);
    if (r == WildResult::kMatch) {
      *found = s;
      return r;
    }
    if (r == WildResult::kExhausted) return r;
  }
  return WildResult::kExhausted;
}

struct FoldTable {
  signed char entry[256];
  FoldTable() {
    for (int c = 0; c < 256; ++c)
      entry[c] = static_cast<signed char>(Lower(ZRByteToAscii7(static_cast<unsigned char>(c), ' ')));
    entry[static_cast<unsigned char>('0')] = 'o';
    entry[static_cast<unsigned char>('1')] = 'i';
  }
};

const FoldTable& Folding() {
  static const FoldTable table;
  return table;
}

}  // namespace

extern "C" {

// --- in-place editing ------------------------------------------------------------

bool ZRRemoveCRLF(char* text) {
  if (!text) return false;
  size_t len = strlen(text), before = len;
  while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) text[--len] = '\0';
  return len != before;
}

void ZRRemoveTrailingChar(char* text, char c) { RemoveTrailingRun(text, SameChar, c); }
void ZRRemoveTrailingSpace(char* text) { RemoveTrailingRun(text, BlankChar, 0); }
void ZRRemoveLeadingChar(char* text, char c) { RemoveLeadingRun(text, SameChar, c); }
void ZRRemoveLeadingSpace(char* text) { RemoveLeadingRun(text, BlankChar, 0); }
void ZRTrim(char* text) { ZRRemoveLeadingSpace(text); }

void ZRTrimEmail(char* text) {
  if (!text) return;
  ZRRemoveLeadingSpace(text);
  ZRRemoveTrailingSpace(text);
  ZRRemoveLeadingChar(text, '<');
  ZRRemoveTrailingChar(text, '>');
  ZRRemoveTrailingSpace(text);
}

void ZRCorrectEMail(char* text) {
  if (!text) return;
  ZRRemoveLeadingSpace(text);
  char* p = text;
  while (*p && ZRIsEmail(static_cast<unsigned char>(*p))) ++p;
  *p = '\0';
  for (char c : {'.', '-', '+', '_', '@'}) ZRRemoveTrailingChar(text, c);
}

void ZRRemoveEqual(char* text) {
  if (!text) return;
  size_t end = strlen(text);
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  if (end > 0 && text[end - 1] == '=') memmove(text + end - 1, text + end, strlen(text + end) + 1);
}

char* ZRReplaceChar(char* text, char from, char to) {
  if (!text) return text;
  char* p = text;
  for (; *p; ++p) {
    if (*p == from) *p = to;
  }
  return p;
}

char* ZRFilterAscii(char* text) {
  if (!text) return text;
  char* p = text;
  for (; *p; ++p) *p = char(static_cast<unsigned char>(*p) & 0x7F);
  return p;
}

char* ZRInsertBytes(char* text, size_t n) {
  if (!text || n == 0) return text;
  memmove(text + n, text, strlen(text) + 1);
  return text;
}

char* ZRDeleteBytes(char* text, size_t n) {
  if (!text || n == 0) return text;
  size_t len = strlen(text);
  if (n > len) n = len;
  memmove(text, text + n, len - n + 1);
  return text;
}

// Replaces every occurrence, ignoring case. Each pass looks again from the
// earliest place where a new occurrence could have formed, so a replacement
// that leaves a new occurrence behind (a run of CR CR collapsing to CR) is
// applied again. A replacement that contains the sought text would find
// itself for ever: the search then resumes after the inserted text.
char* ZRReplaceString(char* buffer, size_t capacity, const char* sought, const char* replacement) {
  if (!buffer || !sought || !replacement || !*sought) return buffer;
  size_t soughtLen = strlen(sought);
  size_t replLen = strlen(replacement);
  bool selfContaining = ZRStrstrIConst(replacement, sought) != nullptr;
  size_t len = strlen(buffer);
  size_t from = 0;
  for (;;) {
    if (len - soughtLen + replLen >= capacity) break;
    char* hit = ZRStrstrI(buffer + from, sought);
    if (!hit) break;
    size_t at = size_t(hit - buffer);
    if (soughtLen != replLen) {
      memmove(hit + replLen, hit + soughtLen, len - at - soughtLen + 1);
      len = len - soughtLen + replLen;
    }
    memcpy(hit, replacement, replLen);
    if (selfContaining)
      from = at + replLen;
    else
      from = at + 1 > soughtLen ? at + 1 - soughtLen : 0;
    if (from > len) break;
  }
  return buffer;
}

char* ZRConvertToHtml(char* text, size_t capacity) {
  if (!text) return text;
  size_t len = strlen(text);
  auto insertAfter = [&](size_t at, const char* what) {
    size_t n = strlen(what);
    memmove(text + at + 1 + n, text + at + 1, len - at);  // includes the terminator
    memcpy(text + at + 1, what, n);
    len += n;
  };
  for (size_t i = 0; i < len; ++i) {
    switch (text[i]) {
      case '"':
        if (len + 6 < capacity) {
          text[i] = '&';
          insertAfter(i, "quot;");
        } else {
          text[i] = '\'';
        }
        break;
      case '&':
        if (len + 5 < capacity) insertAfter(i, "amp;");
        else text[i] = '+';
        break;
      case '<':
        if (len + 4 < capacity) {
          text[i] = '&';
          insertAfter(i, "lt;");
        } else {
          text[i] = ']';
        }
        break;
      case '>':
        if (len + 4 < capacity) {
          text[i] = '&';
          insertAfter(i, "gt;");
        } else {
          text[i] = ']';
        }
        break;
      default:
        break;
    }
  }
  return text;
}

char* ZRRemoveHtmlChar(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) {
    switch (*p) {
      case '&': *p = '*'; break;
      case '<': *p = '['; break;
      case '>': *p = ']'; break;
      case '"':
      case '\'': *p = '-'; break;
      default: break;
    }
  }
  return text;
}

namespace {
// Decodes escape+two hex digits in place; the escape may change with what
// was just written (used for '=' outside and '%' inside quoted attributes).
char* DecodeHex(char* text, char escape, bool urlMode) {
  if (!text) return text;
  char* r = text;
  char* w = text;
  while (*r) {
    char produced;
    if (*r == escape && ZRIsHexa2(r + 1) && ZRHex2Int2(r + 1) != 0) {
      produced = char(ZRHex2Int2(r + 1));
      r += 3;
    } else {
      produced = *r++;
    }
    *w++ = produced;
    if (urlMode) {
      if (produced == '"') escape = (escape == '=') ? '%' : '=';
      else if (produced == '>') escape = '=';
    }
  }
  *w = '\0';
  return text;
}
}  // namespace

char* ZRConvertMimeHexa(char* text, char escape) { return DecodeHex(text, escape, false); }
char* ZRConvertMimeHexaUrl(char* text) { return DecodeHex(text, '=', true); }

char ZRByteToAscii7(unsigned char c, char defaultChar) {
  if (c >= 0x01 && c <= 0x7F) return char(c);
  if (c >= 0xC0 && c <= 0xC5) return 'A';
  if (c >= 0xE0 && c <= 0xE5) return 'a';
  if (c == 0xC7) return 'C';
  if (c == 0xE7) return 'c';
  if (c >= 0xC8 && c <= 0xCB) return 'E';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xCC && c <= 0xCF) return 'I';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c >= 0xD2 && c <= 0xD6) return 'O';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xD9 && c <= 0xDC) return 'U';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  if (c == 0xDD) return 'Y';
  if (c == 0xFD || c == 0xFF) return 'y';
  return defaultChar;
}

char* ZRConvertToAscii7(char* text, char defaultChar) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = ZRByteToAscii7(static_cast<unsigned char>(*p), defaultChar);
  return text;
}

// --- bounded copies ------------------------------------------------------------------

char* ZRCopyLine(const char* source, char* target, size_t capacity) {
  if (!source || !target) return nullptr;
  if (!BeginCopy(source, target, capacity)) return target;
  CopyN(target, capacity, source, strcspn(source, "\r\n"));
  return target;
}

char* ZRCopyWithByte(const char* source, char* target, size_t capacity, char delimiter) {
  if (!source || !target) return nullptr;
  if (!BeginCopy(source, target, capacity)) return target;
  const char* d = delimiter ? strchr(source, delimiter) : nullptr;
  CopyN(target, capacity, source, d ? size_t(d - source) + 1 : strlen(source));
  return target;
}

char* ZRCopyLineDelimiter(const char* source, char* target, size_t capacity, char delimiter) {
  return ZRCopyWithByte(source, target, capacity, delimiter);
}
char* ZRCopyLineLF(const char* source, char* target, size_t capacity) {
  return ZRCopyWithByte(source, target, capacity, '\n');
}
char* ZRCopyLineCR(const char* source, char* target, size_t capacity) {
  return ZRCopyWithByte(source, target, capacity, '\r');
}

char* ZRCopyLineDelimiters(const char* source, char* target, size_t capacity, const char* delimiter) {
  if (!source || !target) return nullptr;
  if (!BeginCopy(source, target, capacity)) return target;
  const char* d = (delimiter && *delimiter) ? strstr(source, delimiter) : nullptr;
  CopyN(target, capacity, source, d ? size_t(d - source) + strlen(delimiter) : strlen(source));
  return target;
}

char* ZRCopyUntilByte(const char* source, char* target, size_t capacity, char delimiter) {
  if (!source || !target) return nullptr;
  if (!BeginCopy(source, target, capacity)) return target;
  const char* d = delimiter ? strchr(source, delimiter) : nullptr;
  CopyN(target, capacity, source, d ? size_t(d - source) : strlen(source));
  return target;
}

char* ZRCopyBetweenBytes(const char* source, char* target, size_t capacity, char opening, char closing) {
  if (!source || !target) return nullptr;
  if (!BeginCopy(source, target, capacity)) return target;
  if (opening && *source == opening) ++source;
  char stop = closing ? closing : opening;
  const char* d = stop ? strchr(source, stop) : nullptr;
  CopyN(target, capacity, source, d ? size_t(d - source) : strlen(source));
  return target;
}

char* ZRCopyBetweenQuotes(const char* source, char* target, size_t capacity) {
  return ZRCopyBetweenBytes(source, target, capacity, '"', '\0');
}

char* ZRCopyAlphanumeric(const char* source, char* target, size_t capacity) {
  if (!source || !target) return nullptr;
  if (!BeginCopy(source, target, capacity)) return target;
  size_t n = 0;
  while (source[n] && ZRIsAlphanumeric(static_cast<unsigned char>(source[n]))) ++n;
  CopyN(target, capacity, source, n);
  return target;
}

char* ZRCopyEmail(char* target, size_t capacity, const char* text) {
  if (!target) return target;
  if (!BeginCopy(text, target, capacity)) return target;
  const char* p = text;
  while (IsSpaceChar(*p)) ++p;
  const char* open = strchr(p, '<');
  if (open) {
    if (strlen(open) >= capacity) return target;
    const char* close = strchr(open + 1, '>');
    CopyN(target, capacity, open + 1, close ? size_t(close - open - 1) : strlen(open + 1));
    return target;
  }
  CopyN(target, capacity, p, strcspn(p, " "));
  return target;
}

// --- splitting ------------------------------------------------------------------------

namespace {
void InitTokens(char* text, char** array, int n) {
  if (!array) return;
  for (int i = 0; i < n; ++i) array[i] = nullptr;
  if (!text) return;
  char* end = text + strlen(text);
  for (int i = 0; i < n; ++i) array[i] = end;
}
}  // namespace

void ZRStrToken(char* text, char separator, char** array, int n) {
  InitTokens(text, array, n);
  if (!text || !array) return;
  char* start = text;
  for (int i = 0; i < n && start; ++i) {
    array[i] = start;
    char* s = separator ? strchr(start, separator) : nullptr;
    if (s) {
      *s = '\0';
      start = s + 1;
    } else {
      start = nullptr;
    }
  }
}

void ZRStrTokenS(char* text, const char* separators, char** array, int n) {
  InitTokens(text, array, n);
  if (!text || !array || n < 1) return;
  array[0] = text;
  if (!separators) return;
  int started = 1;
  for (char* p = text; *p; ++p) {
    if (!strchr(separators, *p)) continue;
    *p = '\0';
    if (started >= n) break;
    if (p[1]) array[started] = p + 1;
    ++started;
  }
}

// --- tests and matching --------------------------------------------------------------

bool ZRCompareSyntaxKeyword(const char* text, const char* keyword) {
  if (!text || !keyword) return false;
  size_t n = strlen(keyword);
  if (n && strncmp(text, keyword, n) != 0) return false;
  char next = text[n];
  return !IsLetter(next) && next != '_';
}

int ZRCountAlphabetic(const char* text) {
  int n = 0;
  if (text) {
    for (const char* p = text; *p; ++p) n += IsLetter(*p);
  }
  return n;
}

int ZRChrcmpS(char a, char b) {
  const FoldTable& t = Folding();
  return Sign(int(t.entry[static_cast<unsigned char>(a)]) - int(t.entry[static_cast<unsigned char>(b)]));
}

const char* ZRStrNcmpW(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const char* result = nullptr;
  return WildPrefix(text, pattern, &result) == WildResult::kMatch ? result : nullptr;
}

const char* ZRStrstrW(const char* text, const char* pattern) {
  const char* found = nullptr;
  return WildSearch(text, pattern, &found) == WildResult::kMatch ? found : nullptr;
}

int ZRStrcmpW(const char* text, const char* pattern) {
  if (!text || !pattern) return 0;
  const char* t = text;
  const char* p = pattern;
  const char* mark = text;
  for (;;) {
    if (*p == '*') {
      mark = t;
      while (*p == '*') ++p;
      if (!*p) return 1;
      t = ZRStrstrW(t, p);
      if (!t) return 0;
    }
    if (!*t || !*p) return (!*t && !*p) ? 1 : 0;
    if (Lower(*t) != Lower(*p)) return 0;
    ++t;
    ++p;
    if (!*t || !*p) return (!*t && !*p && mark) ? 1 : 0;  // the mark is never null
  }
}

const char* ZRStr1cmpW(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const char* t = text;
  const char* p = pattern;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return t;
      return ZRStrstrW(t, p);
    }
    if (!*p) return text;
    if (Lower(*t) != Lower(*p)) return nullptr;
    ++t;
    ++p;
    if (!*t || !*p) break;
  }
  if (!*t && !*p) return text;
  if (!*t && strcmp(p, "*") == 0) return text;
  return nullptr;
}

int ZRStringCompareSmart(const char* text, const char* word) {
  if (!text && !word) return 0;
  if (!text) return -1;
  if (!word) return 1;
  if (!*text) return *word ? -1 : 0;
  const char* t = text;
  const char* w = word;
  while (*w && *t) {
    t = ZRSkipNonAlphabetic(t);
    while (IsSpaceChar(*w)) ++w;
    if (!*w) break;
    int c = CmpSigned(Lower(*t), Lower(*w));
    if (c != 0) return c;
    if (*t) ++t;
    ++w;
  }
  if (!*w) return 0;
  return CmpSigned(Lower(*t), Lower(*w));
}

const char* ZRStringSearchSmart(const char* text, const char* word) {
  if (!text || !*text || !word) return nullptr;
  const char* w = word;
  while (IsSpaceChar(*w)) ++w;
  char first = Lower(*w);
  for (const char* p = ZRSkipNonAlphabetic(text); *p; p = ZRSkipNonAlphabetic(p + 1)) {
    if (first && Lower(*p) != first) continue;
    if (ZRStringCompareSmart(p, word) == 0) return p;
  }
  return nullptr;
}

// Read from a volatile global and written through as volatile: otherwise the
// compiler sees a store to null, drops it, and the self-test never crashes.
static char volatile* volatile g_crashTarget = nullptr;

void ZRTestCrash(void) {
  static const char kText[] = "Argh - This is a Crash Test - Where are the Dummies ?";
  char volatile* target = g_crashTarget;
  for (size_t i = 0; i < sizeof(kText); ++i) target[i] = kText[i];
}

}  // extern "C"
