// The encoding tool's work (see ZREncodingTool.h).
#include "ZREncodingTool.h"

#include <cstdio>
#include <cstring>

#include "ZRRtlEncode.h"
#include "ZRRtlMd5.h"

namespace ZREncodingTool {

namespace {

std::string Cut(const std::string& line, size_t limit) {
  // The cut comes before the stripping, so line ends count towards the limit. Only those at the
  // end go: "ab\r\n" becomes "ab", while a "\r" in the middle stays.
  std::string out = line.substr(0, limit);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

// The bytes of a base64 line, as far as they decode.
std::string Decoded(const std::string& line) {
  std::string text = Cut(line, kLineLimit);
  // Large enough for a full line: 511 base64 characters stand for at most 383 bytes.
  unsigned char buffer[512] = {};
  size_t length = 0;
  if (!text.empty()) ZRDecodeBase64Line(text.c_str(), buffer, sizeof buffer, &length);
  // The length is passed on explicitly, since decoded bytes may contain zeros; it is held to the
  // buffer's size.
  return std::string(reinterpret_cast<const char*>(buffer), length < sizeof buffer ? length : sizeof buffer);
}

std::string DigestDumps(const unsigned char digest[16]) {
  // 32 digits and the terminator; the dump below takes the 32 digits only.
  char hex[33] = "";
  MD5_Text(digest, hex, sizeof hex);
  return HexDump(digest, 16) + "\r\n" + HexDump(hex, 32) + "\r\n";
}

}  // namespace

std::string HexDump(const void* bytes, size_t count) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::string out;
  for (size_t offset = 0; offset < count; offset += 16) {
    char piece[8];
    // The text is 7 characters, which with the terminator fills piece exactly. The mask keeps the
    // offset at four digits, so it starts again at 0000 after 65536 bytes.
    snprintf(piece, sizeof piece, "%04x - ", unsigned(offset & 0xFFFF));
    out += piece;
    for (size_t i = offset; i < offset + 16; ++i) {
      if (i < count) {
        snprintf(piece, sizeof piece, "%02x ", data[i]);
        out += piece;
      } else {
        // A short last line is padded to 16 columns, so its characters stand under those of the
        // full lines.
        out += "   ";
      }
    }
    out += "- ";
    for (size_t i = offset; i < offset + 16 && i < count; ++i)
      out += data[i] >= 0x20 && data[i] <= 0x7E ? char(data[i]) : '.';
    out += "\r\n";
  }
  return out + "\r\n";
}

std::string Base64Dump(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    std::string bytes = Decoded(line);
    out += HexDump(bytes.data(), bytes.size()) + "\r\n";
  }
  return out;
}

std::string Base64Text(const std::vector<std::string>& lines) {
  std::string out;
  // c_str() makes the append stop at the first zero byte, where the dump shows all the bytes.
  for (const std::string& line : lines) out += Decoded(line).c_str() + std::string("\r\n");
  return out;
}

std::string Md5(const std::vector<std::string>& lines) {
  MD5_CTX context;
  MD5Init(&context);
  for (const std::string& line : lines) {
    // Each line loses its line end before it is hashed, so "ab\r\n" and "cd" give the digest of
    // "abcd".
    std::string text = Cut(line, kLineLimit);
    MD5Update(&context, text.data(), text.size());
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  return DigestDumps(digest);
}

std::string Cram(const std::vector<std::string>& lines) {
  // A missing line counts as an empty key or text, and a digest is still made.
  std::string key = lines.size() > 0 ? Cut(lines[0], kLineLimit) : std::string();
  std::string text = lines.size() > 1 ? Cut(lines[1], kLineLimit) : std::string();
  unsigned char digest[16];
  MD5_HMac(text.data(), text.size(), key.data(), key.size(), digest);
  return DigestDumps(digest);
}

std::string Plain(const std::vector<std::string>& lines) {
  std::string bytes;
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    // The separator goes before the second and third line only. One empty line therefore gives no
    // bytes and no result, while two empty lines give a single NUL, which is encoded.
    if (i > 0) bytes += '\0';
    bytes += Cut(lines[i], kPlainLineLimit);
  }
  if (bytes.empty()) return std::string();
  char encoded[512] = "";
  // Passed in as the byte count, because the NUL separators rule out measuring the text by its
  // terminator.
  size_t length = bytes.size();
  ZREncodeBase64Line(bytes.data(), encoded, kLineLimit + 1, &length);
  return std::string(encoded, strnlen(encoded, sizeof encoded));
}

}  // namespace ZREncodingTool
