// Binary-to-text encodings and session identifiers. See ZRRtlEncode.h.
#include "ZRRtlEncode.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>

#include "ZRRtlText.h"
#include "ZRSys.h"

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The offset alphabet: value v is the character v + 0x20.
constexpr char kOffsetAlphabet[] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

// The decode table: every base64 character maps to its 6-bit value, '=' to
// value 0 marked with kPadBit, every other byte to kBadBit. Constant data, so
// it needs no building and no lock.
constexpr unsigned char kBadBit = 0x80;
constexpr unsigned char kPadBit = 0x40;
constexpr std::array<unsigned char, 256> MakeDecodeTable() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kBadBit;
  for (int v = 0; v < 64; ++v) t[static_cast<unsigned char>(kBase64[v])] = static_cast<unsigned char>(v);
  t['='] = kPadBit;
  return t;
}
constexpr std::array<unsigned char, 256> kSextet = MakeDecodeTable();

inline bool InGroupRange(unsigned char c) { return c >= 0x20 && c <= 0x60; }

inline void EncodeGroup(unsigned char b1, unsigned char b2, unsigned char b3, char* out,
                        bool base64) {
  unsigned v[4] = {unsigned(b1 >> 2), unsigned(((b1 & 0x03) << 4) | (b2 >> 4)),
                   unsigned(((b2 & 0x0F) << 2) | (b3 >> 6)), unsigned(b3 & 0x3F)};
  for (int i = 0; i < 4; ++i) out[i] = base64 ? kBase64[v[i]] : char(v[i] + 0x20);
}

inline bool GroupInRange(const unsigned char* c) {
  return InGroupRange(c[0]) && InGroupRange(c[1]) && InGroupRange(c[2]) && InGroupRange(c[3]);
}

inline void DecodeGroup(const unsigned char* c, unsigned char* out) {
  uint32_t v = (uint32_t((c[0] - 0x20) & 0x3F) << 18) | (uint32_t((c[1] - 0x20) & 0x3F) << 12) |
               (uint32_t((c[2] - 0x20) & 0x3F) << 6) | uint32_t((c[3] - 0x20) & 0x3F);
  out[0] = static_cast<unsigned char>(v >> 16);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v);
}

size_t InputLength(const void* bytes, size_t* length) {
  if (length && *length > 0) return *length;
  return bytes ? std::strlen(static_cast<const char*>(bytes)) : 0;
}

// Encodes whole groups while at least 5 bytes of room remain, so the text and
// its terminator always fit; the padding characters of a partial last group
// become '='. Returns the number of characters written.
size_t EncodeGroups(const unsigned char* in, size_t n, char* out, size_t room, bool base64) {
  if (room < 5) return 0;
  const size_t fitting = (room - 1) / 4;  // groups that leave room for the terminator
  const size_t whole = n / 3 < fitting ? n / 3 : fitting;
  const char* alphabet = base64 ? kBase64 : kOffsetAlphabet;
  char* o = out;
  const unsigned char* p = in;
  for (size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 0x3F];
    o[2] = alphabet[(v >> 6) & 0x3F];
    o[3] = alphabet[v & 0x3F];
  }
  size_t written = whole * 4;
  size_t rest = n - whole * 3;
  if (rest == 0 || rest >= 3 || whole >= fitting) return written;
  unsigned char last[3] = {p[0], rest > 1 ? p[1] : (unsigned char)0, 0};
  EncodeGroup(last[0], last[1], last[2], o, base64);
  for (size_t k = 0; k < 3 - rest; ++k) o[3 - k] = '=';
  return written + 4;
}

int PaddingIn(const char* groupTail) {
  return (groupTail[0] == '=') + (groupTail[1] == '=') + (groupTail[2] == '=');
}

// RAII for the streams this family opens itself.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenBinary(const char* path, const char* mode) {
  return File(path && *path ? fopen(path, mode) : nullptr);
}

bool SendAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Reads the input in 48-byte chunks and hands each chunk's base64 line, with
// its CR LF, to the sink; a read error or the end of the input ends the loop.
template <typename Sink>
void ForEachBase64Line(FILE* input, Sink sink) {
  unsigned char chunk[48];
  char line[64 + 3];
  for (;;) {
    size_t n = fread(chunk, 1, sizeof(chunk), input);
    if (n == 0) return;
    size_t len = EncodeGroups(chunk, n, line, sizeof(line), true);
    line[len++] = '\r';
    line[len++] = '\n';
    if (!sink(line, len)) return;
    if (n < sizeof(chunk)) return;
  }
}

}  // namespace

extern "C" {

bool ZREncode3BytesString(const unsigned char* bytes, char* target, bool base64) {
  EncodeGroup(bytes[0], bytes[1], bytes[2], target, base64);
  return true;
}

bool ZREncode3Bytes(unsigned char b1, unsigned char b2, unsigned char b3, char* target,
                    bool base64) {
  EncodeGroup(b1, b2, b3, target, base64);
  return true;
}

bool ZRDecode(const unsigned char* chars, unsigned char* target) {
  if (!GroupInRange(chars)) return false;
  DecodeGroup(chars, target);
  return true;
}

bool ZRDecodeString(const char* text, unsigned char* target) {
  return ZRDecode(reinterpret_cast<const unsigned char*>(text), target);
}

bool ZREncodeBase64Line(const void* bytes, char* target, size_t capacity, size_t* length) {
  size_t n = InputLength(bytes, length);
  if (length) *length = 0;
  if (!target || capacity == 0) return true;
  size_t written = EncodeGroups(static_cast<const unsigned char*>(bytes), n, target, capacity, true);
  // The rest of the target is zeroed, as if it had been cleared first.
  std::memset(target + written, 0, capacity - written);
  if (length) *length = written;
  return true;
}

bool ZRDecodeBase64Line(const char* text, void* target, size_t capacity, size_t* length) {
  if (length) *length = 0;
  if (!text || !*text) {
    if (target && capacity > 0) std::memset(target, 0, capacity);
    return true;
  }
  if (!target) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  auto* out = static_cast<unsigned char*>(target);
  const size_t textLength = std::strlen(text);
  // A group needs 4 bytes of room (3 and the terminator).
  const size_t fitting = capacity >= 4 ? (capacity - 4) / 3 + 1 : 0;
  const size_t groups = textLength / 4 < fitting ? textLength / 4 : fitting;
  size_t produced = 0;
  bool ok = true;
  size_t g = 0;
  for (; g < groups; ++g, in += 4) {
    unsigned char a = kSextet[in[0]], b = kSextet[in[1]], c = kSextet[in[2]], d = kSextet[in[3]];
    unsigned char all = a | b | c | d;
    if (all & kBadBit) {
      ok = false;
      break;
    }
    uint32_t v = (uint32_t(a & 0x3F) << 18) | (uint32_t(b & 0x3F) << 12) |
                 (uint32_t(c & 0x3F) << 6) | uint32_t(d & 0x3F);
    out[3 * g] = static_cast<unsigned char>(v >> 16);
    out[3 * g + 1] = static_cast<unsigned char>(v >> 8);
    out[3 * g + 2] = static_cast<unsigned char>(v);
    // Each '=' among the last three characters stands for a missing byte.
    produced += (all & kPadBit) ? size_t(3 - PaddingIn(reinterpret_cast<const char*>(in) + 1)) : 3;
  }
  // A final group of fewer than 4 characters is an error too, unless the
  // room ran out before it.
  if (ok && g == textLength / 4 && textLength % 4 != 0 && g < fitting) ok = false;
  // Bytes past the decoded ones are zero, as if the target had been cleared.
  size_t written = g * 3;
  if (written < capacity) std::memset(out + written, 0, capacity - written);
  if (length) *length = produced;
  return ok;
}

bool ZREncodeMimeLine(const void* bytes, char* target, size_t capacity, size_t* length) {
  size_t n = InputLength(bytes, length);
  if (length) *length = 0;
  if (n > 63) return false;
  if (!target || capacity == 0) return true;
  std::memset(target, 0, capacity);
  if (capacity < 2) return true;
  target[0] = char(0x20 + n);
  size_t written =
      EncodeGroups(static_cast<const unsigned char*>(bytes), n, target + 1, capacity - 1, false);
  if (length) *length = written;
  return true;
}

bool ZRDecodeMimeLine(const char* text, void* target, size_t capacity, size_t* length) {
  if (length) *length = 0;
  if (target && capacity > 0) std::memset(target, 0, capacity);
  if (!text || !*text) return true;
  if (!target) return false;
  size_t declared = size_t((unsigned char)text[0] - 0x20) & 63;
  size_t count = (declared + 2) / 3 * 4;
  size_t available = std::strlen(text + 1);
  const char* in = text + 1;
  auto* out = static_cast<unsigned char*>(target);
  size_t room = capacity;
  size_t produced = 0;
  for (size_t done = 0; done < count; done += 4) {
    if (room < 4) break;
    // Characters missing at the end of the line count as blanks (value 0).
    char group[4];
    for (size_t k = 0; k < 4; ++k) group[k] = done + k < available ? in[done + k] : ' ';
    if (!ZRDecodeString(group, out)) {
      if (length) *length = produced < declared ? produced : declared;
      return false;
    }
    produced += 3;
    out += 3;
    room -= 3;
  }
  // '=' is also the character of the value 29 in this alphabet, so counting
  // '=' would drop real bytes; the length character says how many there are.
  if (length) *length = produced < declared ? produced : declared;
  return true;
}

bool ZRDecodeYencLine(const char* text, void* target, size_t capacity, size_t* length) {
  if (length) *length = 0;
  if (!text || !target || capacity == 0) return true;
  std::memset(target, 0, capacity);
  auto* out = static_cast<unsigned char*>(target);
  size_t n = 0;
  for (const char* p = text; *p && n < capacity; ++p) {
    if (*p == '=') {
      if (!p[1]) break;
      ++p;
      out[n++] = static_cast<unsigned char>((unsigned char)*p - 106);
    } else {
      out[n++] = static_cast<unsigned char>((unsigned char)*p - 42);
    }
  }
  if (length) *length = n;
  return true;
}

bool ZREncodeBase64File(FILE* input, FILE* output) {
  if (!input || !output) return false;
  ForEachBase64Line(input, [output](const char* line, size_t len) {
    return fwrite(line, 1, len, output) == len;
  });
  return true;
}

bool ZREncodeBase64Socket(FILE* input, int socket) {
  if (!input || socket <= 0) return false;
  ForEachBase64Line(input, [socket](const char* line, size_t len) {
    return SendAll(socket, line, len);
  });
  return true;
}

bool ZREncodeBase64Filename(const char* inputPath, const char* outputPath) {
  File in = OpenBinary(inputPath, "rb");
  if (!in) return false;
  File out = OpenBinary(outputPath, "wb");
  if (!out) return false;
  return ZREncodeBase64File(in.get(), out.get());
}

}  // extern "C"

namespace {

// A file name as a MIME parameter: name="a.pdf" when it is printable ASCII
// that needs no escape; else the RFC 2231 form name*=UTF-8''<%XX bytes>,
// which every mail reader decodes (a quoted string may hold no 8-bit text).
std::string FileNameParameter(const char* parameter, const char* name) {
  bool plain = true;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') plain = false;
  }
  if (plain) return std::string(parameter) + "=\"" + name + "\"";
  static const char kHex[] = "0123456789ABCDEF";
  std::string value = std::string(parameter) + "*=UTF-8''";
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isalnum(c) || strchr("!#$&+-.^_`|~", c)) {
      value += char(c);
    } else {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    }
  }
  return value;
}

}  // namespace

extern "C" {

bool ZREncodeMessageFilename(const char* inputPath, const char* outputPath,
                             const char* contentType, const char* name) {
  File out = OpenBinary(outputPath, "wb");
  if (!out) return false;
  return ZREncodeMessagePart(inputPath, out.get(), contentType, name) && fflush(out.get()) == 0;
}

bool ZREncodeMessagePart(const char* inputPath, FILE* output, const char* contentType, const char* name) {
  File in = OpenBinary(inputPath, "rb");
  if (!in || !output) return false;
  const char* type = contentType ? contentType : "";
  const char* file = name ? name : "";
  fprintf(output,
          "Content-Type: %s;\r\n"
          "    %s\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment;\r\n"
          "    %s\r\n"
          "\r\n",
          type, FileNameParameter("name", file).c_str(), FileNameParameter("filename", file).c_str());
  return ZREncodeBase64File(in.get(), output);
}

bool ZRDecodeBase64File(const char* inputPath, const char* outputPath) {
  File in = OpenBinary(inputPath, "rb");
  if (!in) return false;
  File out = OpenBinary(outputPath, "wb");
  if (!out) return false;
  char line[128];
  unsigned char bytes[96];
  while (fgets(line, sizeof(line), in.get())) {
    size_t len = std::strcspn(line, "\r\n");
    line[len] = '\0';
    if (len == 0) continue;
    size_t produced = 0;
    if (ZRDecodeBase64Line(line, bytes, sizeof(bytes), &produced))
      fwrite(bytes, 1, produced, out.get());
  }
  return true;
}

bool ZRDecodeBase64String(const char* text, char* target, size_t capacity) {
  if (!text || !target || capacity == 0) return false;
  std::memset(target, 0, capacity);
  char piece[129];
  char bytes[100];
  const char* p = text;
  while (*p) {
    size_t len = std::strcspn(p, "\r\n");
    if (len > 128) len = 128;
    std::memcpy(piece, p, len);
    piece[len] = '\0';
    p += len;
    while (*p == '\r' || *p == '\n') ++p;
    size_t produced = 0;
    if (!ZRDecodeBase64Line(piece, bytes, sizeof(bytes) - 1, &produced)) break;
    bytes[produced] = '\0';
    if (capacity > 1) ZRCatSafe(target, bytes, capacity - 1);
  }
  return true;
}

char* ZRCreateSessionID(char* target, size_t capacity) {
  if (!target || capacity == 0) return target;
  std::memset(target, 0, capacity);
  uint32_t words[2] = {0, 0};
  zr::sys::Random(words, sizeof(words));
  ZRFmtSafe(target, capacity, "%08" PRIx32 "%08" PRIx32, words[0], words[1]);
  return target;
}

}  // extern "C"
