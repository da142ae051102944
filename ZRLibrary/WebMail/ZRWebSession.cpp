// The web session's cell in the users table (see ZRWebSession.h).
#include "ZRWebSession.h"

#include <cctype>

#include "ZRRtlEncode.h"
#include "ZRRtlMd5.h"

namespace {

const char* NameOf(ZRWebSession::Issuer issuer) {
  return issuer == ZRWebSession::Issuer::kWebHost ? "web" : "webmail";
}

}  // namespace

std::string ZRWebSession::NewId() {
  char id[64] = {};
  ZRCreateSessionID(id, sizeof id);
  return id;
}

bool ZRWebSession::IsId(std::string_view id) {
  if (id.size() < 16 || id.size() > 127) return false;
  for (char c : id)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string ZRWebSession::Cell(Issuer issuer, std::string_view id) {
  if (id.empty()) return {};
  std::string label = std::string("QVSESSION ") + NameOf(issuer);
  unsigned char digest[16];
  MD5_HMac(label.data(), label.size(), id.data(), id.size(), digest);
  char text[33] = {};
  MD5_Text(digest, text, sizeof text);
  return std::string(NameOf(issuer)) + ":" + text;
}

bool ZRWebSession::Holds(std::string_view cell, Issuer issuer, std::string_view id) {
  std::string wanted = Cell(issuer, id);
  if (wanted.empty() || cell.size() != wanted.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < wanted.size(); ++i)
    diff |= static_cast<unsigned char>(tolower(static_cast<unsigned char>(cell[i])) ^ wanted[i]);
  return diff == 0;
}

bool ZRWebSession::IssuedBy(std::string_view cell, Issuer issuer) {
  std::string prefix = std::string(NameOf(issuer)) + ":";
  return cell.size() > prefix.size() && cell.compare(0, prefix.size(), prefix) == 0;
}
