// Sockets, identifiers and addresses of the run-time library.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ZRRtlMxOrder.h"
#include "ZRRtlNet.h"
#include "ZRSocketError.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

uint32_t Ip(const char* text) {
  uint32_t v = 0;
  ZRParseIP(text, &v);
  return v;
}

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void CloseEnd(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

// RFC 6890's "Globally Reachable", at the edges of each special block.
TEST(ZRRtlNet, GlobalAddressesAreThoseAnyoneOnTheInternetReaches) {
  const struct {
    const char* address;
    bool global;
  } v4[] = {
      {"0.1.2.3", false},       {"1.0.0.1", true},         {"9.255.255.255", true},   {"10.0.0.1", false},
      {"100.63.255.255", true}, {"100.64.0.1", false},     {"100.127.255.255", false}, {"100.128.0.0", true},
      {"127.0.0.1", false},     {"169.254.169.254", false}, {"169.255.0.1", true},    {"172.16.0.1", false},
      {"172.32.0.1", true},     {"192.0.0.8", false},      {"192.0.2.43", false},     {"192.0.3.1", true},
      {"192.168.1.1", false},   {"198.17.255.255", true},  {"198.18.0.1", false},     {"198.19.255.255", false},
      {"198.51.100.7", false},  {"203.0.113.9", false},    {"203.0.114.1", true},     {"223.255.255.255", true},
      {"224.0.0.1", false},     {"239.255.255.255", false}, {"240.0.0.1", false},     {"255.255.255.255", false},
      {"8.8.8.8", true},
  };
  for (const auto& c : v4) {
    EXPECT_EQ(ZRIsGlobalAddress4(Ip(c.address)), c.global) << c.address;
    // The same address mapped into IPv6 is of the same kind.
    unsigned char mapped[16] = {};
    ASSERT_EQ(inet_pton(AF_INET6, (std::string("::ffff:") + c.address).c_str(), mapped), 1) << c.address;
    EXPECT_EQ(ZRAddressKind6(mapped), ZRAddressKind4(Ip(c.address))) << c.address;
  }
  const struct {
    const char* address;
    bool global;
  } v6[] = {
      {"::", false},          {"::1", false},          {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},
      {"64:ff9b::a00:1", false}, {"100::1", false},    {"2001::1", false},         {"2001:1ff:ffff::1", false},
      {"2001:200::1", true},  {"2001:db8::1", false},  {"2002:a00:1::1", false},   {"2400:cb00::1", true},
      {"3ffe::1", true},      {"3fff::1", false},      {"4000::1", false},         {"fc00::1", false},
      {"fd12:3456::1", false}, {"fe80::1", false},     {"fec0::1", false},         {"ff02::1", false},
  };
  for (const auto& c : v6) {
    unsigned char bytes[16] = {};
    ASSERT_EQ(inet_pton(AF_INET6, c.address, bytes), 1) << c.address;
    EXPECT_EQ(ZRIsGlobalAddress6(bytes), c.global) << c.address;
  }
  EXPECT_FALSE(ZRIsGlobalAddress6(nullptr));
}

// One classification of addresses, of either family, of a socket address
// and of a text: the machine, a private network, a link, the rest of what
// no one outside reaches, and the public ones; an IPv4-mapped address is of
// its IPv4 address's kind. The checks of the machine and of private
// networks ask it, at the edges of their blocks.
TEST(ZRRtlNet, OneClassificationOfAddresses) {
  const struct {
    const char* address;
    ZRAddressKind kind;
    bool local;  // ZRCheckLocalhostU/S (IPv4), ZRCheckLocalhost6
    bool priv;   // ZRCheckPrivateNetworkU/S (IPv4)
  } cases[] = {
      {"0.0.0.0", ZR_ADDRESS_UNSPECIFIED, true, true},
      {"::", ZR_ADDRESS_UNSPECIFIED, true, true},
      {"127.1.2.3", ZR_ADDRESS_LOOPBACK, true, true},
      {"127.255.0.9", ZR_ADDRESS_LOOPBACK, true, true},
      {"::1", ZR_ADDRESS_LOOPBACK, true, true},
      {"::ffff:127.0.0.1", ZR_ADDRESS_LOOPBACK, true, true},
      {"255.255.255.255", ZR_ADDRESS_BROADCAST, true, true},
      {"10.0.0.1", ZR_ADDRESS_PRIVATE, false, true},
      {"172.16.0.0", ZR_ADDRESS_PRIVATE, false, true},
      {"172.31.255.255", ZR_ADDRESS_PRIVATE, false, true},
      {"172.32.0.0", ZR_ADDRESS_GLOBAL, false, false},
      {"172.15.255.255", ZR_ADDRESS_GLOBAL, false, false},
      {"192.168.200.1", ZR_ADDRESS_PRIVATE, false, true},
      {"192.169.0.1", ZR_ADDRESS_GLOBAL, false, false},
      {"::ffff:10.1.2.3", ZR_ADDRESS_PRIVATE, false, true},
      {"fc00::1", ZR_ADDRESS_PRIVATE, false, true},
      {"fdff::1", ZR_ADDRESS_PRIVATE, false, true},
      {"169.254.1.1", ZR_ADDRESS_LINK_LOCAL, false, false},
      {"fe80::1", ZR_ADDRESS_LINK_LOCAL, false, false},
      {"febf::1", ZR_ADDRESS_LINK_LOCAL, false, false},
      {"fec0::1", ZR_ADDRESS_SPECIAL, false, false},
      {"fe00::1", ZR_ADDRESS_SPECIAL, false, false},
      {"::2", ZR_ADDRESS_SPECIAL, false, false},
      {"2001:db8::1", ZR_ADDRESS_SPECIAL, false, false},
      {"100.64.0.1", ZR_ADDRESS_SPECIAL, false, false},
      {"192.0.2.10", ZR_ADDRESS_SPECIAL, false, false},
      {"8.8.8.8", ZR_ADDRESS_GLOBAL, false, false},
      {"::ffff:8.8.8.8", ZR_ADDRESS_GLOBAL, false, false},
      {"2400:cb00::1", ZR_ADDRESS_GLOBAL, false, false},
  };
  for (const auto& c : cases) {
    sockaddr_storage address = zr::test::SocketAddress(c.address);
    EXPECT_EQ(ZRAddressKindOf(reinterpret_cast<const sockaddr*>(&address)), c.kind) << c.address;
    EXPECT_EQ(ZRAddressKindOfText(c.address), c.kind) << c.address;
    if (address.ss_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
      EXPECT_EQ(ZRAddressKind6(in6.sin6_addr.s6_addr), c.kind) << c.address;
      EXPECT_EQ(ZRCheckLocalhost6(&in6.sin6_addr), c.local) << c.address;
      continue;
    }
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    EXPECT_EQ(ZRAddressKind4(Ip(c.address)), c.kind) << c.address;
    EXPECT_EQ(ZRCheckLocalhostU(Ip(c.address)), c.local) << c.address;
    EXPECT_EQ(ZRCheckPrivateNetworkU(Ip(c.address)), c.priv) << c.address;
    EXPECT_EQ(ZRCheckLocalhostS(&in), c.local) << c.address;
    EXPECT_EQ(ZRCheckPrivateNetworkS(&in), c.priv) << c.address;
  }
  // Text that is no address is looked up nowhere; a name is, by the checks
  // that take one.
  EXPECT_EQ(ZRAddressKindOfText("localhost"), ZR_ADDRESS_SPECIAL);
  EXPECT_EQ(ZRAddressKindOfText(""), ZR_ADDRESS_SPECIAL);
  EXPECT_EQ(ZRAddressKindOfText(nullptr), ZR_ADDRESS_SPECIAL);
  EXPECT_TRUE(ZRCheckLocalhostA("localhost"));
  EXPECT_TRUE(ZRCheckPrivateNetworkA("127.0.0.1"));
  EXPECT_FALSE(ZRCheckLocalhostA("192.0.2.1"));
  EXPECT_FALSE(ZRCheckLocalhostA(nullptr));
  sockaddr_storage unknown{};
  unknown.ss_family = AF_UNIX;
  EXPECT_EQ(ZRAddressKindOf(reinterpret_cast<const sockaddr*>(&unknown)), ZR_ADDRESS_SPECIAL);
  EXPECT_EQ(ZRAddressKindOf(nullptr), ZR_ADDRESS_SPECIAL);
  EXPECT_EQ(ZRAddressKind6(nullptr), ZR_ADDRESS_SPECIAL);
  EXPECT_FALSE(ZRCheckLocalhost6(nullptr));
}

TEST(ZRRtlNet, ParseAddresses) {
  const struct {
    const char* text;
    uint32_t value;
    size_t consumed;
  } cases[] = {
      {"192.168.1.2", 0xC0A80102, 11},
      {"10.1", 0x0A010000, 4},
      {"10.1 rest", 0x0A010000, 4},
      {"1.2.3.4.5", 0x01020304, 7},
      {"300.1.1.1", (300u << 24) | 0x010101, 9},  // octets are not limited
      {"abc", 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t v = 1;
    const char* end = ZRParseIP(c.text, &v);
    EXPECT_EQ(v, c.value) << c.text;
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(size_t(end - c.text), c.consumed) << c.text;
  }
  uint32_t v = 1;
  EXPECT_EQ(ZRParseIP("", &v), nullptr);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ZRParseIP(nullptr, &v), nullptr);
}

TEST(ZRRtlNet, ParseAddressRanges) {
  const struct {
    const char* address;
    const char* prefix;
    uint32_t value;
    uint32_t result;
  } cases[] = {
      {"192.168.1.0", "24", 0xC0A801FF, 0xC0A801FF},
      {"192.168.1.0", "32", 0xC0A80100, 32},
      {"192.168.1.0", "40", 0xC0A80100, 40},
      {"192.168.1.0", "0", 0xFFFFFFFF, 0xFFFFFFFF},
      {"10.0.0.0", "8", 0x0AFFFFFF, 0x0AFFFFFF},
      {"172.16.5.4", "12", 0xAC1FFFFF, 0xAC1FFFFF},
      {"", "24", 0, 1},
      {"10.0.0.0", "", 0, 1},
  };
  for (const auto& c : cases) {
    uint32_t v = 7;
    EXPECT_EQ(ZRParseIPM(c.address, &v, c.prefix), c.result) << c.address << "/" << c.prefix;
    EXPECT_EQ(v, c.value) << c.address << "/" << c.prefix;
  }
}

TEST(ZRRtlNet, FormatAndRecognise) {
  char text[32];
  EXPECT_STREQ(ZRIPToString(0xC0A80102, text, sizeof(text)), "192.168.1.2");
  EXPECT_STREQ(ZRIPReversedToString(0xC0A80102, text, sizeof(text)), "2.1.168.192");
  EXPECT_STREQ(ZRIPToString(0xC0A80102, text, 8), "192.168");
  const struct {
    const char* host;
    bool numeric;
  } cases[] = {{"192.0.2.1", true}, {"::1", true}, {"fe80::1%2", false}, {"1::2%3", true},
               {"mail.example", false}, {"", false}, {nullptr, false}, {"1.2.3.4 ", false}};
  for (const auto& c : cases) EXPECT_EQ(ZRIsIPNumeric(c.host), c.numeric) << (c.host ? c.host : "null");
  in_addr a{ZRInetAddr("192.0.2.33")};
  EXPECT_STREQ(ZRInetNtoA(a), "192.0.2.33");
  EXPECT_EQ(ZRNtoHL(ZRHtoNL(0x01020304)), 0x01020304u);
  EXPECT_EQ(ZRHtoNS(0x0102), htons(0x0102));
  EXPECT_EQ(ZRGetIPNumber("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(ZRGetIPNumber(nullptr), 0u);
}

TEST(ZRRtlNet, LocalLookups) {
  uint32_t address = 0;
  char name[64];
  EXPECT_TRUE(ZRGetHostByName4("localhost", &address, name, sizeof(name), 0));
  EXPECT_EQ(address, htonl(0x7F000001));
  struct sockaddr_in record {};
  EXPECT_TRUE(ZRGetHostAddress4("127.0.0.1", &record, nullptr, 0, 1));
  EXPECT_EQ(record.sin_addr.s_addr, htonl(0x7F000001));
  char host[256];
  EXPECT_TRUE(ZRGetHostName(&address, host, sizeof(host)));
  EXPECT_STREQ(host, "localhost");
  EXPECT_TRUE(ZRGetFullHostName("127.0.0.1", host, sizeof(host)));
  EXPECT_STREQ(host, "localhost");
  EXPECT_FALSE(ZRGetFullHostName("127.0.0.1", host, 5));  // 3 characters do not hold the name
  EXPECT_FALSE(ZRGetHostByName4("", &address, nullptr, 0, 0));
  EXPECT_NE(zr::sys::LastSocketError(), 0);
}

TEST(ZRRtlNet, Identifiers) {
  char expected[256] = {};
  gethostname(expected, sizeof(expected) - 1);
  char name[256];
  EXPECT_STREQ(ZRGetLocalHostname(name, sizeof(name)), expected);
  EXPECT_STREQ(ZRGetLocalHostname(name, strlen(expected) + 1), "");  // needs room for two more

  zr::sys::SetNow(0x123456789abLL);
  char stamp[256];
  ZRGetTimeStampedString(stamp, sizeof(stamp));
  zr::sys::ClearNow();
  char head[64];
  snprintf(head, sizeof(head), "<%x.%x.456789ab@", unsigned(getpid()), unsigned(gettid()));
  EXPECT_EQ(std::string(stamp), std::string(head) + expected + ">");

  char a[32], b[32], small[5];
  ZRGetRandomString9Bytes(a, sizeof(a));
  ZRGetRandomString9Bytes(b, sizeof(b));
  EXPECT_TRUE(zr::test::Regex("[A-Za-z0-9+/]{12}").Match(a)) << a;
  EXPECT_STRNE(a, b);
  ZRGetRandomString9Bytes(small, sizeof(small));
  EXPECT_EQ(strlen(small), 4u);
  EXPECT_EQ(ZRGetRandomString9Bytes(nullptr, 10), nullptr);
}

TEST(ZRRtlNet, SendAndReceive) {
  SocketPair p;
  char buffer[16];
  EXPECT_EQ(ZRSend(p.fd[0], "x", 0, 0), 0);
  EXPECT_EQ(ZRSend(p.fd[0], "x", -3, 0), 0);
  EXPECT_EQ(ZRSendWSizeT(p.fd[0], "x", 0, 0), 0);
  EXPECT_EQ(ZRSendText(p.fd[0], ""), 0);
  EXPECT_EQ(ZRRecv(p.fd[1], buffer, 0, 0), -1);
  EXPECT_EQ(ZRRecvWSizeT(p.fd[1], buffer, 0, 0), -1);

  EXPECT_EQ(ZRSendText(p.fd[0], "+OK ready\r\n"), 11);
  EXPECT_EQ(ZRRecv(p.fd[1], buffer, sizeof(buffer), 0), 11);
  EXPECT_EQ(std::string(buffer, 11), "+OK ready\r\n");

  // A blocking send larger than the socket buffer is completed, not cut.
  std::string big(4 << 20, 'm');
  std::string got;
  std::thread reader([&] {
    char chunk[65536];
    while (got.size() < big.size()) {
      int n = ZRRecvWSizeT(p.fd[1], chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      got.append(chunk, size_t(n));
    }
  });
  EXPECT_EQ(ZRSendWSizeT(p.fd[0], big.data(), big.size(), 0), int(big.size()));
  reader.join();
  EXPECT_EQ(got.size(), big.size());
}

TEST(ZRRtlNet, SendToAClosedPeerFailsWithoutASignal) {
  SocketPair p;
  p.CloseEnd(1);
  // The test main ignores SIGPIPE; put the default back so a missing
  // MSG_NOSIGNAL would kill this process.
  struct sigaction saved {}, dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &saved);
  int sent = ZRSend(p.fd[0], "QUIT\r\n", 6, 0);
  int text = ZRSendText(p.fd[0], "QUIT\r\n");
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(text, -1);
  EXPECT_EQ(zr::sys::LastSocketError(), zr::sys::kWsaEConnReset);
}

TEST(ZRRtlNet, ProgramsStartWithBrokenPipesIgnored) {
  // The child inherits the default disposition, not the test main's.
  struct sigaction saved {}, dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &saved);
  int rc = zr::test::Run({zr::test::HelperPath("zrnet_pipe")});
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(rc, 0);  // 141 would be a death by SIGPIPE
}

TEST(ZRRtlNet, ReceiveTimeOutIsReportedAsTimeOut) {
  SocketPair p;
  struct timeval tv {0, 50000};
  ASSERT_EQ(setsockopt(p.fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)), 0);
  char buffer[8];
  EXPECT_EQ(ZRRecv(p.fd[1], buffer, sizeof(buffer), 0), -1);
  EXPECT_EQ(zr::sys::LastSocketError(), zr::sys::kWsaETimedOut);
  p.CloseEnd(0);
  EXPECT_EQ(ZRRecv(p.fd[1], buffer, sizeof(buffer), 0), 0);  // the peer's orderly end
}

TEST(ZRRtlNet, MailExchangerOrder) {
  const struct {
    std::vector<ZRMxEntry> answers;
    const char* order;
  } cases[] = {
      {{{20, "x"}, {20, "y"}, {10, "a"}}, "a;y;x"},
      {{{10, "b"}, {20, "a"}, {10, "c"}}, "b;c;a"},
      {{{5, "only"}}, "only"},
      {{}, ""},
      {{{30, "c"}, {20, "b"}, {10, "a"}, {0, "z"}}, "z;a;b;c"},
  };
  for (auto c : cases) {
    ZROrderMailExchangers(c.answers);
    std::string joined;
    for (const auto& e : c.answers) joined += (joined.empty() ? "" : ";") + e.name;
    EXPECT_EQ(joined, c.order);
  }
}
