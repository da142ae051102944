// The SOCKS requests and replies, and the text work of the tunnel dialogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZRSocksHandshake.h"
#include "ZRTunnelProtocol.h"

using zrsocks::Status;

namespace {

// The values are ints so that bytes above 127, such as 0x90, can stand in the braces without a
// narrowing error. Adding them one at a time keeps zero bytes, at which a plain string literal
// would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

// SOCKS 4 CONNECT to port 8080 at the address bytes, then the rest.
std::string Socks4(std::initializer_list<int> address, const std::string& rest) {
  // Version 4, command 1 (CONNECT), then the port with its high byte first: 0x1F * 256 + 0x90 =
  // 7936 + 144 = 8080. Each accepted case below is built here, so one port check serves them all.
  std::string out = Bytes({4, 1, 0x1F, 0x90});
  out += Bytes(address);
  return out + rest;
}

}  // namespace

TEST(ZRSocksHandshake, Socks4RequestsAndTheirRefusals) {
  // The user, host and is4a columns are compared only in rows that expect kOk; in the other rows
  // they have no effect.
  struct Case {
    const char* name;
    std::string in;
    Status status;
    std::string user, host;
    bool is4a;
  };
  const std::string longId(300, 'a');
  // Strings with a NUL inside need their length spelled out: "alice\0" with 6 is five letters and
  // the NUL. An address 0.0.0.x means that a host name follows the user id. A text may hold 255
  // bytes before its NUL, and a longer run is refused even while no NUL has come, so the parser
  // does not wait for ever. A wrong version or command is refused from two bytes, before the
  // header is complete.
  const Case cases[] = {
      {"plain", Socks4({127, 0, 0, 1}, std::string("alice\0", 6)), Status::kOk, "alice", "127.0.0.1", false},
      {"4a", Socks4({0, 0, 0, 1}, std::string("alice\0localhost\0", 16)), Status::kOk, "alice", "localhost", true},
      {"0.0.0.0 is 4a", Socks4({0, 0, 0, 0}, std::string("\0h\0", 3)), Status::kOk, "", "h", true},
      {"empty user id", Socks4({10, 1, 2, 3}, std::string("\0", 1)), Status::kOk, "", "10.1.2.3", false},
      {"user id in flight", Socks4({127, 0, 0, 1}, "ali"), Status::kNeedMore, "", "", false},
      {"4a host in flight", Socks4({0, 0, 0, 9}, std::string("u\0loc", 5)), Status::kNeedMore, "", "", true},
      {"header in flight", Bytes({4, 1, 0}), Status::kNeedMore, "", "", false},
      {"user id without NUL", Socks4({127, 0, 0, 1}, longId), Status::kTooLong, "", "", false},
      {"host without NUL", Socks4({0, 0, 0, 1}, std::string("u\0", 2) + longId), Status::kTooLong, "u", "", true},
      {"255 bytes then NUL", Socks4({127, 0, 0, 1}, std::string(255, 'b') + '\0'), Status::kOk,
       std::string(255, 'b'), "127.0.0.1", false},
      {"256 bytes is too long", Socks4({127, 0, 0, 1}, std::string(256, 'b') + '\0'), Status::kTooLong, "", "",
       false},
      {"4a without host", Socks4({0, 0, 0, 1}, std::string("u\0\0", 3)), Status::kEmptyHost, "u", "", true},
      {"version 5", Bytes({5, 1}), Status::kBadVersion, "", "", false},
      {"BIND", Bytes({4, 2}), Status::kNotConnect, "", "", false},
      {"nothing", "", Status::kNeedMore, "", "", false},
  };
  for (const Case& c : cases) {
    zrsocks::Socks4Request r;
    EXPECT_EQ(zrsocks::ParseSocks4(c.in, &r), c.status) << c.name;
    if (c.status != Status::kOk) continue;
    EXPECT_EQ(r.userId, c.user) << c.name;
    EXPECT_EQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.is4a, c.is4a) << c.name;
    EXPECT_EQ(r.port, 8080) << c.name;
    // Accepted rows carry nothing after the message, so the bytes used must be the whole input.
    EXPECT_EQ(r.used, c.in.size()) << c.name;
  }
}

TEST(ZRSocksHandshake, Socks5GreetingLoginAndRequest) {
  struct Greeting {
    std::string in;
    Status status;
  };
  // After the version comes the number of methods, then the methods. Method 2, user name and
  // password, must be among them: {5, 1, 0} is complete but refused, while {5, 3, 0, 1} announces
  // three and has brought two, so the third may still be 2.
  const Greeting greetings[] = {
      {Bytes({5, 1, 2}), Status::kOk},
      {Bytes({5, 3, 0, 1, 2}), Status::kOk},
      {Bytes({5, 1, 0}), Status::kNoUserPassword},
      {Bytes({5, 0}), Status::kNoMethods},
      {Bytes({6, 1, 2}), Status::kBadVersion},
      {Bytes({5, 3, 0, 1}), Status::kNeedMore},
  };
  for (const Greeting& g : greetings) {
    zrsocks::Socks5Greeting out;
    EXPECT_EQ(zrsocks::ParseSocks5Greeting(g.in, &out), g.status) << g.in.size();
  }

  zrsocks::Socks5Login login;
  // Each text follows its own length byte. The trailing "rest" belongs to the next message and
  // must stay unread: of the 15 bytes here, 2 + 5 + 1 + 3 = 11 are used.
  std::string in = Bytes({1, 5}) + "alice" + Bytes({3}) + "pw!" + "rest";
  ASSERT_EQ(zrsocks::ParseSocks5Login(in, &login), Status::kOk);
  EXPECT_EQ(login.user, "alice");
  EXPECT_EQ(login.password, "pw!");
  EXPECT_EQ(login.used, in.size() - 4);
  // A zero length is refused as soon as its byte is seen, whereas a length larger than the bytes
  // at hand asks for more.
  EXPECT_EQ(zrsocks::ParseSocks5Login(Bytes({1, 0}), &login), Status::kNoUser);
  EXPECT_EQ(zrsocks::ParseSocks5Login(Bytes({1, 1}) + "a" + Bytes({0}), &login), Status::kNoPassword);
  EXPECT_EQ(zrsocks::ParseSocks5Login(Bytes({2, 1}), &login), Status::kBadVersion);
  EXPECT_EQ(zrsocks::ParseSocks5Login(Bytes({1, 5}) + "ali", &login), Status::kNeedMore);
  EXPECT_EQ(zrsocks::ParseSocks5Login(Bytes({1, 1}) + "a" + Bytes({3}) + "p", &login), Status::kNeedMore);

  struct Request {
    std::string in;
    Status status;
    std::string host;
  };
  // Type 1 is followed by four address bytes, type 3 by a length and a name; type 4 (IPv6) is
  // refused just like the unknown type 7. The port comes last, so a request with one port byte
  // still needs more.
  const Request requests[] = {
      {Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}), Status::kOk, "127.0.0.1"},
      {Bytes({5, 1, 0, 3, 9}) + "localhost" + Bytes({0x1F, 0x90}), Status::kOk, "localhost"},
      {Bytes({5, 1, 0, 3, 9}) + "local", Status::kNeedMore, ""},
      {Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1F}), Status::kNeedMore, ""},
      {Bytes({5, 1, 0, 3, 0, 0, 80}), Status::kEmptyHost, ""},
      {Bytes({5, 1, 0, 4}), Status::kBadAddressType, ""},
      {Bytes({5, 1, 0, 7}), Status::kBadAddressType, ""},
      {Bytes({5, 2, 0, 1}), Status::kNotConnect, ""},
      {Bytes({5, 3}), Status::kNotConnect, ""},
      {Bytes({4, 1}), Status::kBadVersion, ""},
  };
  for (const Request& r : requests) {
    zrsocks::Socks5Request out;
    EXPECT_EQ(zrsocks::ParseSocks5Request(r.in, &out), r.status) << r.in.size();
    if (r.status != Status::kOk) continue;
    EXPECT_EQ(out.host, r.host);
    EXPECT_EQ(out.port, 8080);
    EXPECT_EQ(out.used, r.in.size());
  }
}

TEST(ZRSocksHandshake, RepliesCarryTheAddressAndPortInWireOrder) {
  // 127.0.0.1:8080 as a socket address holds them in network order.
  uint32_t address = 0;
  const unsigned char a[4] = {127, 0, 0, 1};
  // Copying the bytes gives network order whatever the byte order of the machine; assigning
  // 0x7F000001 would store them reversed on a little-endian one.
  memcpy(&address, a, 4);
  uint16_t port = 0;
  const unsigned char p[2] = {0x1F, 0x90};
  memcpy(&port, p, 2);
  // SOCKS 4 puts the port before the address, SOCKS 5 puts the address type and address before the
  // port. A refusal with zeros for both still has its full ten bytes.
  EXPECT_EQ(zrsocks::Socks4Reply(0x5A, address, port), Bytes({0, 0x5A, 0x1F, 0x90, 127, 0, 0, 1}));
  EXPECT_EQ(zrsocks::Socks5Reply(0, address, port), Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}));
  EXPECT_EQ(zrsocks::Socks5Reply(7, 0, 0), Bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(ZRTunnelProtocol, KeywordsProtocolWordsAndChallenges) {
  std::string value;
  // Case is ignored, extra blanks before the value are skipped and the line end is dropped. The
  // blank after the star does count, so "*USER" is no match. A value over the limit is cut, and
  // the match still succeeds.
  EXPECT_TRUE(zrtunnel::Field("* user  bob\r\n", "* USER ", &value));
  EXPECT_EQ(value, "bob");
  EXPECT_FALSE(zrtunnel::Field("*USER bob\r\n", "* USER ", &value));
  EXPECT_TRUE(zrtunnel::Field("* PORT \r\n", "* PORT ", &value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(zrtunnel::Field("* USER " + std::string(100, 'x'), "* USER ", &value, zrtunnel::kMaxName));
  EXPECT_EQ(value.size(), zrtunnel::kMaxName);
  EXPECT_EQ(zrtunnel::Number("abc"), 0);
  EXPECT_EQ(zrtunnel::Number("2525"), 2525);

  EXPECT_EQ(zrtunnel::KindOf("socks5"), zrtunnel::Kind::kSocks5);
  EXPECT_EQ(zrtunnel::KindOf("Server"), zrtunnel::Kind::kServer);
  EXPECT_EQ(zrtunnel::KindOf("HttpProxy"), zrtunnel::Kind::kHttpProxy);
  // An unknown or empty word is not an error: it selects the relay kind.
  EXPECT_EQ(zrtunnel::KindOf("whatever"), zrtunnel::Kind::kRelay);
  EXPECT_EQ(zrtunnel::KindOf(""), zrtunnel::Kind::kRelay);

  std::string a = zrtunnel::FreshChallenge(), b = zrtunnel::FreshChallenge();
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), zrtunnel::kMaxName);
  EXPECT_GE(a.size(), 23u);
  EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
}
