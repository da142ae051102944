// The one rule for passwords in clear, over every case of what a session
// knows: TLS on the connection, the client's address, the protocol's pair.
#include <gtest/gtest.h>

#include "ZRClearPasswords.h"

namespace {

ZRTlsNow Tls(bool wanted, ZRTlsPairState state) {
  ZRTlsNow now;
  now.wanted = wanted;
  now.state = state;
  return now;
}

}  // namespace

TEST(ZRClearPasswords, OneRuleOverEveryCase) {
  const ZRTlsNow none = Tls(false, ZRTlsPairState::kAbsent);
  const ZRTlsNow usable = Tls(true, ZRTlsPairState::kUsable);
  const ZRTlsNow unreadable = Tls(true, ZRTlsPairState::kUnusable);
  const ZRTlsNow gone = Tls(true, ZRTlsPairState::kAbsent);
  // A pair that could be used but TLS is switched off: nothing to offer.
  const ZRTlsNow off = Tls(false, ZRTlsPairState::kUsable);
  struct Case {
    const char* what;
    bool protectedByTls, loopback, heldOnLoopback;
    ZRTlsNow tls;
    bool startTls, held;
  } cases[] = {
      {"no pair: nothing withheld", false, false, false, none, false, false},
      {"TLS off", false, false, false, off, false, false},
      {"usable, outside: after STARTTLS", false, false, false, usable, true, true},
      {"usable, loopback", false, true, false, usable, true, false},
      {"usable, loopback, SMTP", false, true, true, usable, true, true},
      {"unreadable, outside", false, false, false, unreadable, false, true},
      {"unreadable, loopback", false, true, false, unreadable, false, false},
      {"unreadable, loopback, SMTP", false, true, true, unreadable, false, false},
      {"deleted after start, outside", false, false, false, gone, false, true},
      {"deleted after start, loopback", false, true, true, gone, false, false},
      {"under TLS", true, false, true, usable, false, false},
  };
  for (const Case& c : cases) {
    ZRClearPasswordsFacts facts;
    facts.protectedByTls = c.protectedByTls;
    facts.loopback = c.loopback;
    facts.heldOnLoopback = c.heldOnLoopback;
    facts.tls = c.tls;
    ZRClearPasswords got = ZRClearPasswordsRule(facts);
    EXPECT_EQ(got.startTls, c.startTls) << c.what;
    EXPECT_EQ(got.held, c.held) << c.what;
  }
}
