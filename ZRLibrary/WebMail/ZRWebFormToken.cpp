// The anti-forgery token of a web session (see ZRWebFormToken.h).
#include "ZRWebFormToken.h"

#include "ZRRtlMd5.h"

std::string ZRWebFormToken::For(std::string_view sessionId) {
  if (sessionId.empty()) return {};
  static const char kLabel[] = "QVTOKEN";
  unsigned char digest[16];
  MD5_HMac(kLabel, sizeof kLabel - 1, sessionId.data(), sessionId.size(), digest);
  char text[33] = {};
  MD5_Text(digest, text, sizeof text);
  return text;
}

bool ZRWebFormToken::Matches(std::string_view given, std::string_view sessionId) {
  std::string token = For(sessionId);
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}
