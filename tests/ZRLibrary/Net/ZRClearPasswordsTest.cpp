// The one rule for passwords in clear, asked as every protocol asks it: for
// a session (its client's address of either family, TLS on its connection)
// and its protocol's pair as the files stand now.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRClearPasswords.h"
#include "ZRTestCertificates.h"
#include "ZRTestSupport.h"
#include "ZRThreadSocketAccept.h"

namespace {

// A session whose client is at the address, over TLS or not.
struct Session {
  ZRThreadSocketAccept session;
  Session(const char* address, bool tls) {
    session.SetAcceptSocketFrom(zr::test::SocketAddress(address, 40000));
    if (tls) session.SetAcceptSocket(-1, true, nullptr, -1, -1, "", "");
  }
};

}  // namespace

TEST(ZRClearPasswords, EverySessionAsksTheRuleWithItsClientsAddressAndThePairAsItIs) {
  zr::test::TestCertificate good;
  std::string dir = zr::test::MakeTempDir("clear");
  std::string garbage = dir + "/garbage.key";
  ASSERT_TRUE(zr::test::WriteFile(garbage, "not a key\n"));
  // Each pair under a protocol name of its own: a protocol's pair is looked
  // at again at most once a second.
  struct Pair {
    const char* state;
    ZRTlsPair pair;
  } pairs[] = {
      {"usable", {"CLEAR1", good.cert, good.key, "PLAIN", 1, "Enable Clear1 StartTls"}},
      {"usable, held on the loopback too", {"CLEAR2", good.cert, good.key, "PLAIN", 1, "Enable Clear2 StartTls", true}},
      {"unreadable", {"CLEAR3", good.cert, garbage, "PLAIN", 1, "Enable Clear3 StartTls"}},
      {"gone since start", {"CLEAR4", dir + "/gone.cert", dir + "/gone.key", "PLAIN", 1, "Enable Clear4 StartTls"}},
      {"TLS off", {"CLEAR5", good.cert, good.key, "PLAIN", 0, "Enable Clear5 StartTls"}},
  };
  // The loopback of both families, and addresses outside it (private
  // networks and link-local ones are outside it too).
  const std::vector<const char*> loopback = {"127.0.0.1", "127.9.8.7", "::1", "::ffff:127.0.0.1"};
  const std::vector<const char*> outside = {"192.0.2.10", "10.1.2.3", "2001:db8::10", "fe80::1", "::ffff:192.0.2.10",
                                            "::"};
  for (const Pair& p : pairs) {
    const std::string state = p.state;
    const bool usable = state.starts_with("usable");
    const bool wanted = state != "TLS off";
    for (bool onLoopback : {true, false}) {
      for (const char* address : onLoopback ? loopback : outside) {
        Session s(address, false);
        ZRClearPasswords got = ZRClearPasswordsNow(s.session, p.pair);
        bool held = wanted && (!onLoopback || (p.pair.heldOnLoopback && usable));
        EXPECT_EQ(got.startTls, usable) << state << ", " << address;
        EXPECT_EQ(got.held, held) << state << ", " << address;
      }
    }
    // Under TLS there is nothing to start and nothing to hold.
    for (const char* address : {"192.0.2.10", "2001:db8::10"}) {
      Session s(address, true);
      ZRClearPasswords got = ZRClearPasswordsNow(s.session, p.pair);
      EXPECT_FALSE(got.startTls) << state << ", " << address;
      EXPECT_FALSE(got.held) << state << ", " << address;
    }
  }
}

TEST(ZRClearPasswords, TheSessionKnowsItsClientOfEitherFamily) {
  const struct {
    const char* address;
    const char* text;
  } cases[] = {{"192.0.2.10", "192.0.2.10"}, {"2001:db8::10", "2001:db8::10"},
               {"::ffff:127.0.0.1", "::ffff:127.0.0.1"}};
  for (const auto& c : cases) {
    Session s(c.address, false);
    EXPECT_STREQ(s.session.GetPeerText(), c.text);
    EXPECT_EQ(s.session.GetPeerPort(), 40000) << c.address;
  }
}
