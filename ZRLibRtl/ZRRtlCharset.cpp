// Character-set conversions and encoded header words. See ZRRtlCharset.h.
#include "ZRRtlCharset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>
#include <strings.h>
#include <vector>

#include "ZRRtlEncode.h"
#include "ZRRtlText.h"

namespace {

// --- UTF-8 -----------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at p (at most n bytes
// available), or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;   // no overlong forms
    if (c == 0xED) hi = 0x9F;   // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (n < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

bool IsUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    size_t len = Utf8SequenceLength(p + i, s.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A copy in which every byte that does not belong to a well-formed sequence
// is '?'.
std::string ValidUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    size_t len = Utf8SequenceLength(p + i, s.size() - i);
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// --- iconv ---------------------------------------------------------------------------

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input; false on a sequence that does not convert.
  bool Convert(const std::string& input, std::string* output) {
    output->clear();
    std::vector<char> in(input.begin(), input.end());
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[1024];
    for (;;) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      // A null input flushes the shift state (the closing '-' of UTF-7).
      size_t r = inLeft > 0 ? iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft)
                            : iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
      int err = errno;
      output->append(buffer, sizeof(buffer) - outLeft);
      if (r != size_t(-1)) {
        if (inLeft == 0 && outPtr == buffer) return true;
        continue;
      }
      if (err != E2BIG) return false;
    }
  }

 private:
  iconv_t cd_;
};

bool ConvertWith(const char* to, const char* from, const std::string& input, std::string* output) {
  Iconv cd(to, from);
  return cd.ok() && cd.Convert(input, output);
}

// Copies a converted text into the caller's buffer by the conversion rules:
// the byte count with the terminator, or 0 when it does not fit.
size_t Deliver(bool converted, const std::string& result, char* target, size_t capacity) {
  if (!converted || result.size() + 1 > capacity) {
    std::memset(target, 0, capacity);
    return 0;
  }
  std::memcpy(target, result.data(), result.size());
  return result.size() + 1;
}

bool StartConversion(const char* source, char* target, size_t capacity) {
  if (!target || capacity == 0) return false;
  std::memset(target, 0, capacity);
  return source != nullptr;
}

size_t ToUtf7(const char* charset, const char* source, char* target, size_t capacity) {
  if (!StartConversion(source, target, capacity)) return 0;
  std::string out;
  bool ok = ConvertWith(charset, "UTF-8", ValidUtf8(source), &out);
  return Deliver(ok, out, target, capacity);
}

size_t FromUtf7(const char* charset, const char* source, char* target, size_t capacity) {
  if (!StartConversion(source, target, capacity)) return 0;
  std::string out;
  bool ok = ConvertWith("UTF-8", charset, source, &out);
  return Deliver(ok, out, target, capacity);
}

// A folder name has one wire form only (RFC 3501 5.1.3): printable ASCII
// stands for itself, a run of base64 ends with '-', two runs never meet, and
// the bits after the last character are zero. A decoder that accepted other
// spellings ("&AC4ALgAv-etc" for "../etc", an unterminated "&Jjo") would let
// a name pass a check made on its wire form and mean something else on disk.
// The name decoded from a canonical form encodes back to it, byte for byte;
// a NUL would cut the name and is never part of one.
bool IsCanonicalImapName(const char* wire, const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  std::string again;
  return ConvertWith("UTF-7-IMAP", "UTF-8", name, &again) && again == wire;
}

// --- encoded words (RFC 2047) ---------------------------------------------------------------

// The longest encoded word RFC 2047 allows.
constexpr size_t kMaxEncodedWord = 75;

// Characters a Q word carries as =XX besides control and 8-bit bytes: its own
// delimiters, and the specials that would end a phrase (a display name) if
// the word were read before decoding.
bool NeedsEscape(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return true;
  return c != ' ' && std::strchr("=?_\"(),.:;<>@[\\]", c) != nullptr;
}

void AppendQ(std::string* word, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  if (c == ' ') {
    *word += '_';
  } else if (NeedsEscape(c)) {
    *word += '=';
    *word += kHex[c >> 4];
    *word += kHex[c & 0x0F];
  } else {
    *word += char(c);
  }
}

std::vector<std::string> EncodeWords(const std::string& text) {
  bool utf8 = IsUtf8(text);
  std::string opening = utf8 ? "=?utf-8?Q?" : "=?iso-8859-1?Q?";
  const size_t room = kMaxEncodedWord - opening.size() - 2;
  std::vector<std::string> words;
  std::string payload;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    // One character at a time, so a word never ends inside a UTF-8 sequence.
    size_t len = utf8 ? Utf8SequenceLength(p + i, text.size() - i) : 1;
    std::string encoded;
    for (size_t k = 0; k < len; ++k) AppendQ(&encoded, p[i + k]);
    if (payload.size() + encoded.size() > room) {
      words.push_back(opening + payload + "?=");
      payload.clear();
    }
    payload += encoded;
    i += len;
  }
  if (!payload.empty()) words.push_back(opening + payload + "?=");
  return words;
}

struct Charset {
  const char* name;
  const char* iconvName;  // nullptr: handled without iconv
};

// The character sets whose words are decoded; others stay as written.
constexpr Charset kDecodedCharsets[] = {
    {"utf-8", nullptr},      {"us-ascii", nullptr},         {"iso-8859-1", nullptr},
    {"Windows-1252", "CP1252"}, {"x-mac-roman", "MACINTOSH"},
};

const Charset* FindCharset(const std::string& name) {
  for (const Charset& c : kDecodedCharsets)
    if (strcasecmp(c.name, name.c_str()) == 0) return &c;
  return nullptr;
}

std::string CharsetToUtf8(const Charset& charset, const std::string& bytes) {
  if (strcasecmp(charset.name, "iso-8859-1") == 0) return Latin1ToUtf8(bytes);
  if (!charset.iconvName) return ValidUtf8(bytes);
  std::string out;
  if (ConvertWith("UTF-8", charset.iconvName, bytes, &out)) return out;
  return Latin1ToUtf8(bytes);
}

std::string DecodeQ(const std::string& payload) {
  std::string out;
  for (size_t i = 0; i < payload.size(); ++i) {
    char c = payload[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < payload.size() && ZRIsHexa2(payload.c_str() + i + 1)) {
      out += char(ZRHex2Int2(payload.c_str() + i + 1));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeB(const std::string& payload) {
  std::vector<unsigned char> bytes(payload.size() / 4 * 3 + 8);
  size_t produced = 0;
  // A word cut short keeps the groups before the cut.
  ZRDecodeBase64Line(payload.c_str(), bytes.data(), bytes.size(), &produced);
  return std::string(reinterpret_cast<char*>(bytes.data()), produced);
}

// Decodes the encoded word at p ("=?charset?Q|B?text?=") into UTF-8. Returns
// the length of the word in the text, or 0 when p does not start a word this
// family decodes.
size_t DecodeWord(const char* p, std::string* decoded) {
  if (p[0] != '=' || p[1] != '?') return 0;
  const char* charsetEnd = std::strchr(p + 2, '?');
  if (!charsetEnd || charsetEnd - (p + 2) > 40) return 0;
  std::string charsetName(p + 2, charsetEnd);
  size_t star = charsetName.find('*');  // RFC 2231 language suffix
  if (star != std::string::npos) charsetName.resize(star);
  const Charset* charset = FindCharset(charsetName);
  char encoding = charsetEnd[1];
  bool q = encoding == 'Q' || encoding == 'q';
  bool b = encoding == 'B' || encoding == 'b';
  // Checked in this order so nothing past a terminator is read.
  if (!charset || (!q && !b) || charsetEnd[2] != '?') return 0;
  const char* payloadStart = charsetEnd + 3;
  const char* closing = std::strstr(payloadStart, "?=");
  if (!closing) return 0;
  std::string payload(payloadStart, closing);
  std::string bytes = q ? DecodeQ(payload) : DecodeB(payload);
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
  *decoded = CharsetToUtf8(*charset, bytes);
  return size_t(closing + 2 - p);
}

bool IsFoldingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The longest prefix of s of at most max bytes that does not end inside a
// UTF-8 sequence.
size_t CutAtCharacter(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

extern "C" {

size_t ZRConvertToUTF8(const char* source, char* target, size_t capacity) {
  if (!StartConversion(source, target, capacity)) return 0;
  return Deliver(true, ValidUtf8(source), target, capacity);
}

size_t ZRConvertFromUTF8(const char* source, char* target, size_t capacity) {
  if (!StartConversion(source, target, capacity)) return 0;
  return Deliver(true, ValidUtf8(source), target, capacity);
}

size_t ZRConvertToUTF7(const char* source, char* target, size_t capacity) {
  return ToUtf7("UTF-7", source, target, capacity);
}

size_t ZRConvertFromUTF7(const char* source, char* target, size_t capacity) {
  return FromUtf7("UTF-7", source, target, capacity);
}

size_t ZRConvertToUTF7IMAP(const char* source, char* target, size_t capacity) {
  return ToUtf7("UTF-7-IMAP", source, target, capacity);
}

size_t ZRConvertFromUTF7IMAP(const char* source, char* target, size_t capacity) {
  if (!StartConversion(source, target, capacity)) return 0;
  std::string name;
  bool ok = ConvertWith("UTF-8", "UTF-7-IMAP", source, &name) && IsCanonicalImapName(source, name);
  return Deliver(ok, name, target, capacity);
}

bool ZRAscii7bits(const char* text) {
  if (!text) return true;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p > 0x7E) return false;
  return true;
}

size_t TBCEncodeIsoText(const char* text, char* target, size_t capacity) {
  if (!target || capacity == 0) return 0;
  std::memset(target, 0, capacity);
  if (!text) return 0;
  if (ZRAscii7bits(text)) {
    ZRCatSafe(target, text, capacity - 1);
    return std::strlen(target);
  }
  // Whole words only: a word cut in the middle would show as raw text.
  std::string out;
  for (const std::string& word : EncodeWords(text)) {
    size_t needed = out.size() + (out.empty() ? 0 : 1) + word.size();
    if (needed + 1 > capacity) break;
    if (!out.empty()) out += ' ';
    out += word;
  }
  std::memcpy(target, out.data(), out.size());
  return out.size();
}

void ZRDecodeIsoText(char* text, size_t capacity) {
  if (!text || capacity < 2) return;
  std::string input(text, strnlen(text, capacity));
  std::string out;
  out.reserve(input.size());
  bool afterWord = false;   // only white space since the last encoded word
  size_t wordEnd = 0;       // out.size() right after that word
  for (size_t i = 0; i < input.size();) {
    std::string decoded;
    size_t used = input[i] == '=' ? DecodeWord(input.c_str() + i, &decoded) : 0;
    if (used > 0) {
      // White space between two adjacent encoded words is not part of the text.
      if (afterWord) out.resize(wordEnd);
      out += decoded;
      wordEnd = out.size();
      afterWord = true;
      i += used;
      continue;
    }
    if (!IsFoldingSpace(input[i])) afterWord = false;
    out += input[i++];
  }
  out.resize(CutAtCharacter(out, capacity - 1));
  std::memset(text, 0, capacity);
  std::memcpy(text, out.data(), out.size());
}

}  // extern "C"
