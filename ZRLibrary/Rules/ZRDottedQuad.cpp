// Strict IPv4 address texts (see ZRDottedQuad.h).
#include "ZRDottedQuad.h"

bool ZRParseDottedQuad(std::string_view text, uint32_t* value) {
  uint32_t result = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t digits = 0;
    uint32_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      number = number * 10 + uint32_t(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || number > 255) return false;
    result = (result << 8) | number;
  }
  if (at != text.size()) return false;
  if (value) *value = result;
  return true;
}

std::string ZRDottedQuadText(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}
