// The SOCKS requests and replies (see ZRSocksHandshake.h).
#include "ZRSocksHandshake.h"

#include <cstdio>

namespace zrsocks {

namespace {

uint8_t Byte(std::string_view in, size_t at) { return static_cast<uint8_t>(in[at]); }

uint16_t Port(std::string_view in, size_t at) { return uint16_t((Byte(in, at) << 8) | Byte(in, at + 1)); }

std::string Dotted(std::string_view in, size_t at) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", Byte(in, at), Byte(in, at + 1), Byte(in, at + 2), Byte(in, at + 3));
  return text;
}

// A NUL-terminated text starting at *at: kOk (text taken, *at past the
// NUL), kNeedMore, or kTooLong past kMaxText bytes without NUL.
Status Terminated(std::string_view in, size_t* at, std::string* text) {
  size_t limit = std::min(in.size(), *at + kMaxText + 1);
  for (size_t i = *at; i < limit; ++i) {
    if (in[i] != '\0') continue;
    text->assign(in.substr(*at, i - *at));
    *at = i + 1;
    return Status::kOk;
  }
  return in.size() - *at > kMaxText ? Status::kTooLong : Status::kNeedMore;
}

// A length-prefixed field (one byte length, then the bytes).
bool Counted(std::string_view in, size_t* at, std::string* text) {
  if (in.size() < *at + 1) return false;
  size_t length = Byte(in, *at);
  if (in.size() < *at + 1 + length) return false;
  text->assign(in.substr(*at + 1, length));
  *at += 1 + length;
  return true;
}

void Put16(std::string& out, uint16_t portNet) {
  const auto* bytes = reinterpret_cast<const char*>(&portNet);
  out.append(bytes, 2);
}

void Put32(std::string& out, uint32_t addressNet) {
  const auto* bytes = reinterpret_cast<const char*>(&addressNet);
  out.append(bytes, 4);
}

}  // namespace

Status ParseSocks4(std::string_view in, Socks4Request* out) {
  if (in.size() < 1) return Status::kNeedMore;
  out->version = Byte(in, 0);
  if (out->version != 4) return Status::kBadVersion;
  if (in.size() < 2) return Status::kNeedMore;
  out->command = Byte(in, 1);
  if (out->command != 1) return Status::kNotConnect;
  if (in.size() < 8) return Status::kNeedMore;
  out->port = Port(in, 2);
  out->address = Dotted(in, 4);
  // 0.0.0.x (x any, 0 too) announces a host name after the user id.
  out->is4a = Byte(in, 4) == 0 && Byte(in, 5) == 0 && Byte(in, 6) == 0;
  size_t at = 8;
  Status s = Terminated(in, &at, &out->userId);
  if (s != Status::kOk) return s;
  if (out->is4a) {
    s = Terminated(in, &at, &out->host);
    if (s != Status::kOk) return s;
    if (out->host.empty()) return Status::kEmptyHost;
  } else {
    out->host = out->address;
  }
  out->used = at;
  return Status::kOk;
}

Status ParseSocks5Greeting(std::string_view in, Socks5Greeting* out) {
  if (in.size() < 1) return Status::kNeedMore;
  out->version = Byte(in, 0);
  if (out->version != 5) return Status::kBadVersion;
  if (in.size() < 2) return Status::kNeedMore;
  out->methods = Byte(in, 1);
  if (out->methods == 0) return Status::kNoMethods;
  if (in.size() < size_t(2) + out->methods) return Status::kNeedMore;
  out->used = size_t(2) + out->methods;
  for (size_t i = 2; i < out->used; ++i)
    if (Byte(in, i) == 0x02) return Status::kOk;
  return Status::kNoUserPassword;
}

Status ParseSocks5Login(std::string_view in, Socks5Login* out) {
  if (in.size() < 1) return Status::kNeedMore;
  out->version = Byte(in, 0);
  if (out->version != 1) return Status::kBadVersion;
  if (in.size() < 2) return Status::kNeedMore;
  if (Byte(in, 1) == 0) return Status::kNoUser;
  size_t at = 1;
  if (!Counted(in, &at, &out->user)) return Status::kNeedMore;
  if (in.size() < at + 1) return Status::kNeedMore;
  if (Byte(in, at) == 0) return Status::kNoPassword;
  if (!Counted(in, &at, &out->password)) return Status::kNeedMore;
  out->used = at;
  return Status::kOk;
}

Status ParseSocks5Request(std::string_view in, Socks5Request* out) {
  if (in.size() < 1) return Status::kNeedMore;
  out->version = Byte(in, 0);
  if (out->version != 5) return Status::kBadVersion;
  if (in.size() < 2) return Status::kNeedMore;
  out->command = Byte(in, 1);
  if (out->command != 1) return Status::kNotConnect;
  if (in.size() < 4) return Status::kNeedMore;
  out->addressType = Byte(in, 3);
  size_t at = 4;
  if (out->addressType == 1) {
    if (in.size() < at + 4) return Status::kNeedMore;
    out->host = Dotted(in, at);
    at += 4;
  } else if (out->addressType == 3) {
    if (in.size() < at + 1) return Status::kNeedMore;
    if (Byte(in, at) == 0) return Status::kEmptyHost;
    if (!Counted(in, &at, &out->host)) return Status::kNeedMore;
  } else {
    return Status::kBadAddressType;
  }
  if (in.size() < at + 2) return Status::kNeedMore;
  out->port = Port(in, at);
  out->used = at + 2;
  return Status::kOk;
}

std::string Socks4Reply(uint8_t code, uint32_t addressNet, uint16_t portNet) {
  std::string out;
  out += '\0';
  out += char(code);
  Put16(out, portNet);
  Put32(out, addressNet);
  return out;
}

std::string Socks5Reply(uint8_t rep, uint32_t addressNet, uint16_t portNet) {
  std::string out;
  out += char(5);
  out += char(rep);
  out += '\0';
  out += char(1);
  Put32(out, addressNet);
  Put16(out, portNet);
  return out;
}

}  // namespace zrsocks
