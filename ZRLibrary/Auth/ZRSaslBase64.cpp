// Strict base64 of the SASL exchanges (see ZRSaslBase64.h).
#include "ZRSaslBase64.h"

#include <cstdint>

namespace {

// Turns bytes into padded base64 text and back without keeping state. Encoding packs three bytes
// into a 24-bit number and cuts it into four 6-bit indexes into the alphabet; decoding reverses
// this through Sextet, whose -1 marks a character to refuse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string ZRSaslBase64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain: the single byte 0x4D gives v = 0x4D0000, indexes 19 and 16, and so
  // "TQ==".
  size_t left = bytes.size() - i;
  if (left) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (left == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// On false, bytes may still hold the groups decoded before the bad one, so use it only after true.
bool ZRSaslBase64Decode(std::string_view text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  bytes->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only in the last group; an '=' elsewhere reaches Sextet and is refused.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int s = k >= 4 - pad ? 0 : Sextet(text[i + k]);
      if (s < 0) return false;
      v = v << 6 | uint32_t(s);
    }
    bytes->push_back(char(v >> 16));
    if (pad < 2) bytes->push_back(char((v >> 8) & 0xFF));
    if (pad < 1) bytes->push_back(char(v & 0xFF));
  }
  return true;
}
