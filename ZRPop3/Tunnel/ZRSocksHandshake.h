// ZRSocksHandshake: the SOCKS 4, 4A and 5 requests a tunnel session reads
// from its client, and the replies it sends, as pure functions over bytes.
//
// Each parser takes the bytes received so far (from the start of its
// message) and answers kNeedMore until the whole message is there; then
// kOk with the fields and the count of bytes the message took, or the
// refusal that the first wrong field gives (the bytes after it are never
// needed). The session reads more while kNeedMore comes back, with its
// own bound on size and time; every text field is bounded here:
//   SOCKS 4  VN CD DSTPORT DSTIP USERID NUL [HOST NUL]: the user id and the
//            4A host name are at most kMaxText bytes each before their NUL,
//            else kTooLong (DSTIP 0.0.0.x, x any, is the 4A form);
//   SOCKS 5  greeting VER NMETHODS METHODS (RFC 1928), user and password
//            sub-negotiation (RFC 1929), request VER CMD RSV ATYP DST.ADDR
//            DST.PORT with ATYP 1 (IPv4) or 3 (domain name) only.
// Ports are in network order on the wire and host order here; addresses
// are dotted text in wire order.
//
// Pure, no state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrsocks {

constexpr size_t kMaxText = 255;

enum class Status {
  kNeedMore,
  kOk,
  kBadVersion,      // VN / VER (or the sub-negotiation's VER)
  kNotConnect,      // a command other than CONNECT
  kTooLong,         // SOCKS 4 user id or host name without NUL within kMaxText
  kNoMethods,       // NMETHODS 0
  kNoUserPassword,  // the methods offered lack 0x02
  kNoUser,          // ULEN 0
  kNoPassword,      // PLEN 0
  kBadAddressType,  // ATYP other than 1 and 3
  kEmptyHost,       // ATYP 3 with length 0, or a 4A request with no host name
};

// SOCKS 4 and 4A CONNECT request.
struct Socks4Request {
  uint8_t version = 0;
  uint8_t command = 0;
  uint16_t port = 0;
  std::string address;  // dotted DSTIP
  bool is4a = false;
  std::string userId;
  std::string host;  // the target: the 4A name, else the dotted DSTIP
  size_t used = 0;
};
Status ParseSocks4(std::string_view in, Socks4Request* out);

// SOCKS 5 method selection.
struct Socks5Greeting {
  uint8_t version = 0;
  uint8_t methods = 0;
  size_t used = 0;
};
Status ParseSocks5Greeting(std::string_view in, Socks5Greeting* out);

// RFC 1929 user name and password.
struct Socks5Login {
  uint8_t version = 0;
  std::string user;
  std::string password;
  size_t used = 0;
};
Status ParseSocks5Login(std::string_view in, Socks5Login* out);

// SOCKS 5 request.
struct Socks5Request {
  uint8_t version = 0;
  uint8_t command = 0;
  uint8_t addressType = 0;
  std::string host;
  uint16_t port = 0;
  size_t used = 0;
};
Status ParseSocks5Request(std::string_view in, Socks5Request* out);

constexpr uint8_t kSocks4Granted = 0x5A;
constexpr uint8_t kSocks4Refused = 0x5B;
constexpr uint8_t kSocks5Succeeded = 0x00;
constexpr uint8_t kSocks5Failure = 0x01;
constexpr uint8_t kSocks5NotAllowed = 0x02;  // connection not allowed by ruleset
constexpr uint8_t kSocks5NetworkUnreachable = 0x03;
constexpr uint8_t kSocks5HostUnreachable = 0x04;
constexpr uint8_t kSocks5ConnectionRefused = 0x05;
constexpr uint8_t kSocks5CommandNotSupported = 0x07;
constexpr uint8_t kSocks5AddressTypeNotSupported = 0x08;

// The 8-byte SOCKS 4 reply: 0x00, code, port, IPv4 (both network order,
// given in network order).
std::string Socks4Reply(uint8_t code, uint32_t addressNet, uint16_t portNet);
// The 10-byte SOCKS 5 reply: VER 5, REP, RSV 0, ATYP 1, IPv4, port.
std::string Socks5Reply(uint8_t rep, uint32_t addressNet, uint16_t portNet);

}  // namespace zrsocks
