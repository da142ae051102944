// Whether an address reaches this machine, and the bind that names a
// connection's local end before it is made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "ZRNetSys.h"

using namespace zr::sys;

namespace {

sockaddr_in V4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

sockaddr_in6 V6(const char* text) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &address.sin6_addr);
  return address;
}

}  // namespace

TEST(ZRNetSys, ThisHostsAddresses) {
  // The loopback, the unspecified addresses and every interface's address
  // are this machine; an address of the documentation networks that no
  // interface holds is not.
  for (const char* text : {"127.0.0.1", "127.9.8.7", "0.0.0.0"}) EXPECT_TRUE(IsThisHostAddress(V4(text))) << text;
  for (const char* text : {"::1", "::", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsThisHostAddress(V6(text))) << text;
  for (uint32_t address : InterfaceAddresses()) {
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = address;
    EXPECT_TRUE(IsThisHostAddress(own)) << inet_ntoa(own.sin_addr);
  }
  bool held = false;
  for (uint32_t address : InterfaceAddresses()) held = held || address == V4("198.51.100.77").sin_addr.s_addr;
  if (!held) {
    EXPECT_FALSE(IsThisHostAddress(V4("198.51.100.77")));
  }
  EXPECT_FALSE(IsThisHostAddress(V6("2001:db8::77")));
}

TEST(ZRNetSys, BindBesideLocalTargetNamesTheLocalEnd) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = V4("127.0.0.1");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);

  // The unspecified address is reached from the loopback.
  sockaddr_storage target{};
  sockaddr_in any = V4("0.0.0.0");
  any.sin_port = at.sin_port;
  memcpy(&target, &any, sizeof any);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage bound{};
  ASSERT_TRUE(BindBesideLocalTarget(client, target, &bound));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_storage peer{};
  size = sizeof peer;
  int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
  ASSERT_GE(accepted, 0);
  // What the listener sees is what the bind said.
  EXPECT_EQ(memcmp(&reinterpret_cast<sockaddr_in&>(peer).sin_addr, &reinterpret_cast<sockaddr_in&>(bound).sin_addr, 4),
            0);
  EXPECT_EQ(reinterpret_cast<sockaddr_in&>(peer).sin_port, reinterpret_cast<sockaddr_in&>(bound).sin_port);
  EXPECT_NE(reinterpret_cast<sockaddr_in&>(bound).sin_port, 0);
  close(accepted);
  close(client);
  close(listener);
}
