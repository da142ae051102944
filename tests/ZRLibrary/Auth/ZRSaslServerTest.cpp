// The SASL mechanisms shared by the SMTP, POP3 and IMAP sessions: strict
// base64, MD4, the NTLMv2 acceptor against known vectors and hostile
// messages, and each mechanism's exchange with accounts in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZRNtlm.h"
#include "ZRRtlMd5.h"
#include "ZRSaslBase64.h"
#include "ZRSaslServer.h"

namespace {

std::string Hex(const unsigned char* data, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

std::string B64(const std::string& text) { return ZRSaslBase64Encode(text); }
std::string Unb64(const std::string& text) {
  std::string out;
  EXPECT_TRUE(ZRSaslBase64Decode(text, &out)) << text;
  return out;
}

// Accounts in memory: user -> (password, disabled).
class FakeAccounts : public ZRSaslAccounts {
 public:
  std::map<std::string, std::pair<std::string, bool>> rows;
  std::vector<std::string> asked;

  bool CheckPassword(const std::string& user, const std::string& password) override {
    asked.push_back(user);
    auto it = rows.find(user);
    return it != rows.end() && !it->second.second && it->second.first == password;
  }
  bool CheckCramMd5(const std::string& user, const std::string& challenge, const std::string& digest) override {
    auto it = rows.find(user);
    if (it == rows.end() || it->second.second) return false;
    unsigned char mac[16];
    MD5_HMac(challenge.data(), challenge.size(), it->second.first.data(), it->second.first.size(), mac);
    return Hex(mac, 16) == digest;
  }
  bool CheckDigestMd5(const std::string& challenge, const std::string& response, std::string* rspauth,
                      std::string* user) override {
    challenges.push_back(challenge);
    if (response.find("response=good") == std::string::npos) return false;
    *rspauth = "0123abcd";
    *user = "alice";
    return true;
  }
  std::vector<std::string> challenges;
  bool Password(const std::string& user, std::string* password) override {
    auto it = rows.find(user);
    if (it == rows.end() || it->second.second) return false;
    *password = it->second.first;
    return true;
  }
};

using Kind = ZRSaslStep::Kind;

}  // namespace

TEST(ZRSaslBase64, StrictDecodingAndRoundTrip) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {"", true, ""},           {"Zg==", true, "f"},       {"Zm8=", true, "fo"},   {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"}, {"Zg=", false, ""},       {"Z===", false, ""},    {"Zg==Zg==", false, ""},
      {"Zm9v YmFy", false, ""},   {"Zm9v\r\n", false, ""},  {"*", false, ""},       {"Zm 9", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ZRSaslBase64Decode(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  for (size_t n = 0; n < 8; ++n) EXPECT_EQ(Unb64(B64(all.substr(0, 250 + n))), all.substr(0, 250 + n));
}

TEST(ZRNtlm, Md4Rfc1320Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& [text, digest] : vectors) {
    unsigned char out[16];
    ZRMd4(text, strlen(text), out);
    EXPECT_EQ(Hex(out, 16), digest) << text;
  }
}

TEST(ZRNtlm, NtOwfV2MatchesTheProtocolDocument) {
  // MS-NLMP 4.2.4.1.1: User "User", domain "Domain", password "Password".
  unsigned char out[16];
  ZRNtlmServer::NtOwfV2("Password", "User", "Domain", out);
  EXPECT_EQ(Hex(out, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
}

namespace {

std::vector<unsigned char> Negotiate() {
  std::vector<unsigned char> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0};
  uint32_t flags = 0x00000001 | 0x00000200 | 0x00080000;
  for (int i = 0; i < 4; ++i) m.push_back(uint8_t(flags >> (8 * i)));
  m.resize(32, 0);
  return m;
}

void Put(std::vector<unsigned char>& m, size_t at, uint16_t length, uint32_t offset) {
  m[at] = uint8_t(length);
  m[at + 1] = uint8_t(length >> 8);
  m[at + 2] = uint8_t(length);
  m[at + 3] = uint8_t(length >> 8);
  for (int i = 0; i < 4; ++i) m[at + 4 + i] = uint8_t(offset >> (8 * i));
}

// An AUTHENTICATE message as a client makes it.
std::vector<unsigned char> Authenticate(const unsigned char challenge[8], const std::string& user,
                                        const std::string& domain, const std::string& password, size_t ntLength = 0) {
  std::vector<unsigned char> blob = {1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                     9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char ntowf[16], proof[16];
  ZRNtlmServer::NtOwfV2(password, user, domain, ntowf);
  ZRNtlmServer::ProofV2(ntowf, challenge, blob.data(), blob.size(), proof);
  std::vector<unsigned char> nt(proof, proof + 16);
  nt.insert(nt.end(), blob.begin(), blob.end());
  if (ntLength) nt.resize(ntLength);
  std::string u = ZRUtf8ToUtf16Le(user), d = ZRUtf8ToUtf16Le(domain), w = ZRUtf8ToUtf16Le("WS");
  std::vector<unsigned char> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 3, 0, 0, 0};
  m.resize(64, 0);
  m[60] = 1;  // unicode
  uint32_t at = 64;
  Put(m, 12, 0, at);
  Put(m, 20, uint16_t(nt.size()), at);
  m.insert(m.end(), nt.begin(), nt.end());
  at += uint32_t(nt.size());
  Put(m, 28, uint16_t(d.size()), at);
  m.insert(m.end(), d.begin(), d.end());
  at += uint32_t(d.size());
  Put(m, 36, uint16_t(u.size()), at);
  m.insert(m.end(), u.begin(), u.end());
  at += uint32_t(u.size());
  Put(m, 44, uint16_t(w.size()), at);
  m.insert(m.end(), w.begin(), w.end());
  return m;
}

}  // namespace

TEST(ZRNtlm, AcceptsV2AndRefusesV1WrongPasswordsAndHostileFields) {
  auto lookup = [](const std::string& user, std::string* password) {
    if (user != "alice") return false;
    *password = "Secr3t!";
    return true;
  };
  struct Case {
    const char* what;
    std::string user, domain, password;
    size_t ntLength;
    bool accepted;
  };
  const Case cases[] = {
      {"right", "alice", "WORKGROUP", "Secr3t!", 0, true},
      {"any domain", "alice", "", "Secr3t!", 0, true},
      {"wrong password", "alice", "WORKGROUP", "secr3t!", 0, false},
      {"unknown user", "bob", "WORKGROUP", "Secr3t!", 0, false},
      {"NTLMv1 length", "alice", "WORKGROUP", "Secr3t!", 24, false},
  };
  for (const Case& c : cases) {
    ZRNtlmServer server("DOMAIN", "HOST");
    std::vector<unsigned char> challenge;
    ASSERT_TRUE(server.Challenge(Negotiate(), &challenge));
    ASSERT_GE(challenge.size(), 48u);
    EXPECT_EQ(memcmp(challenge.data() + 24, server.ServerChallenge(), 8), 0);
    std::string user, workstation;
    EXPECT_EQ(server.Authenticate(Authenticate(server.ServerChallenge(), c.user, c.domain, c.password, c.ntLength),
                                  lookup, &user, &workstation),
              c.accepted)
        << c.what;
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(workstation, "WS");
  }
  // Fields that point outside the message, a message cut short, a replay.
  ZRNtlmServer server("DOMAIN", "HOST");
  std::vector<unsigned char> challenge;
  ASSERT_TRUE(server.Challenge(Negotiate(), &challenge));
  std::vector<unsigned char> good = Authenticate(server.ServerChallenge(), "alice", "D", "Secr3t!");
  std::string user, workstation;
  for (size_t field : {20u, 28u, 36u, 44u}) {
    std::vector<unsigned char> bad = good;
    Put(bad, field, 0xFFFF, 0x7FFFFFF0);
    EXPECT_FALSE(server.Authenticate(bad, lookup, &user, &workstation)) << field;
  }
  std::vector<unsigned char> cut(good.begin(), good.begin() + 40);
  EXPECT_FALSE(server.Authenticate(cut, lookup, &user, &workstation));
  EXPECT_TRUE(server.Authenticate(good, lookup, &user, &workstation));
  EXPECT_FALSE(server.Authenticate(good, lookup, &user, &workstation)) << "one challenge, one answer";
  EXPECT_FALSE(ZRNtlmServer("D", "H").Challenge({'N', 'T', 'L', 'M'}, &challenge));
}

TEST(ZRSaslServer, LoginAndPlainExchanges) {
  FakeAccounts accounts;
  accounts.rows["alice"] = {"pw", false};
  accounts.rows["off"] = {"pw", true};
  {
    ZRSaslServer s(ZRSaslMechanism::Login, "mx.test", accounts);
    ZRSaslStep step = s.Start(nullptr);
    ASSERT_EQ(step.kind, Kind::Continue);
    EXPECT_EQ(Unb64(step.challenge), "Username:");
    step = s.Step(B64("alice"));
    ASSERT_EQ(step.kind, Kind::Continue);
    EXPECT_EQ(Unb64(step.challenge), "Password:");
    step = s.Step(B64("pw"));
    EXPECT_EQ(step.kind, Kind::Done);
    EXPECT_TRUE(step.verified);
    EXPECT_EQ(s.User(), "alice");
  }
  {
    // Initial response: straight to the password prompt; a wrong one.
    ZRSaslServer s(ZRSaslMechanism::Login, "mx.test", accounts);
    ZRSaslStep step = s.Start(B64("alice").c_str());
    EXPECT_EQ(Unb64(step.challenge), "Password:");
    step = s.Step(B64("nope"));
    EXPECT_EQ(step.kind, Kind::Done);
    EXPECT_FALSE(step.verified);
  }
  struct PlainCase {
    const char* what;
    const char* initial;  // null: none, then the line
    std::string line;
    Kind kind;
    bool verified;
  };
  const PlainCase plains[] = {
      {"initial", nullptr, "", Kind::Done, true},
      {"no initial: prompt and one line", nullptr, B64(std::string("\0alice\0pw", 9)), Kind::Done, true},
      {"own identity", nullptr, B64(std::string("alice\0alice\0pw", 14)), Kind::Done, true},
      {"foreign identity", nullptr, B64(std::string("bob\0alice\0pw", 12)), Kind::Done, false},
      {"disabled", nullptr, B64(std::string("\0off\0pw", 7)), Kind::Done, false},
      {"empty user", nullptr, B64(std::string("\0\0pw", 4)), Kind::Done, false},
      {"empty response", nullptr, "=", Kind::Done, false},
      {"cancel", nullptr, "*", Kind::Cancelled, false},
      {"not base64", nullptr, "a*b=", Kind::Cancelled, false},
      {"over-long", nullptr, std::string(ZRSaslServer::kMaxAnswer + 4, 'A'), Kind::Cancelled, false},
  };
  for (const PlainCase& c : plains) {
    ZRSaslServer s(ZRSaslMechanism::Plain, "mx.test", accounts);
    ZRSaslStep step;
    if (std::string(c.what) == "initial") {
      step = s.Start(B64(std::string("\0alice\0pw", 9)).c_str());
    } else {
      step = s.Start(nullptr);
      ASSERT_EQ(step.kind, Kind::Continue) << c.what;
      EXPECT_EQ(step.challenge, "") << c.what;
      step = s.Step(c.line);
    }
    EXPECT_EQ(step.kind, c.kind) << c.what;
    EXPECT_EQ(step.verified, c.verified) << c.what;
  }
  // A name typed with blanks or tabs around it is the name, in each
  // mechanism that carries one, and so is the account the session gets.
  for (const std::string& answer : {std::string("\0 alice\t\0pw", 11), std::string(" alice\0alice \0pw", 16)}) {
    ZRSaslServer s(ZRSaslMechanism::Plain, "mx.test", accounts);
    ZRSaslStep step = s.Start(B64(answer).c_str());
    EXPECT_TRUE(step.verified);
    EXPECT_EQ(s.User(), "alice");
  }
  ZRSaslServer login(ZRSaslMechanism::Login, "mx.test", accounts);
  login.Start(B64("  alice ").c_str());
  EXPECT_TRUE(login.Step(B64("pw")).verified);
  EXPECT_EQ(login.User(), "alice");
}

TEST(ZRSaslServer, CramMd5ChallengesAreFreshAndDigestsChecked) {
  FakeAccounts accounts;
  accounts.rows["tim"] = {"tanstaaftanstaaf", false};
  ZRSaslServer a(ZRSaslMechanism::CramMd5, "mx.test", accounts), b(ZRSaslMechanism::CramMd5, "mx.test", accounts);
  ZRSaslStep step = a.Start(nullptr);
  ASSERT_EQ(step.kind, Kind::Continue);
  std::string challenge = Unb64(step.challenge);
  b.Start(nullptr);
  EXPECT_NE(challenge, b.ChallengeText());
  EXPECT_EQ(challenge.front(), '<');
  EXPECT_NE(challenge.find("@mx.test>"), std::string::npos);
  unsigned char mac[16];
  MD5_HMac(challenge.data(), challenge.size(), "tanstaaftanstaaf", 16, mac);
  step = a.Step(B64("tim " + Hex(mac, 16)));
  EXPECT_EQ(step.kind, Kind::Done);
  EXPECT_TRUE(step.verified);
  step = b.Step(B64("tim " + Hex(mac, 16)));
  EXPECT_EQ(step.kind, Kind::Failed) << "the digest of another challenge";
  EXPECT_EQ(b.User(), "tim");
}

TEST(ZRSaslServer, NtlmThroughTheExchange) {
  FakeAccounts accounts;
  accounts.rows["alice"] = {"Secr3t!", false};
  ZRSaslServer s(ZRSaslMechanism::Ntlm, "mx.example.test", accounts);
  ZRSaslStep step = s.Start(nullptr);
  ASSERT_EQ(step.kind, Kind::Continue);
  EXPECT_EQ(step.challenge, "");
  std::vector<unsigned char> negotiate = Negotiate();
  step = s.Step(B64(std::string(negotiate.begin(), negotiate.end())));
  ASSERT_EQ(step.kind, Kind::Continue);
  std::string challenge = Unb64(step.challenge);
  ASSERT_GE(challenge.size(), 32u);
  unsigned char server[8];
  memcpy(server, challenge.data() + 24, 8);
  std::vector<unsigned char> answer = Authenticate(server, "alice", "MX", "Secr3t!");
  step = s.Step(B64(std::string(answer.begin(), answer.end())));
  EXPECT_EQ(step.kind, Kind::Done);
  EXPECT_TRUE(step.verified);
  EXPECT_EQ(s.User(), "alice");
}

TEST(ZRSaslServer, DigestMd5ExchangeAndFreshNonces) {
  FakeAccounts accounts;
  ZRSaslServer s(ZRSaslMechanism::DigestMd5, "mx.test", accounts);
  ZRSaslStep step = s.Start(nullptr);
  ASSERT_EQ(step.kind, Kind::Continue);
  std::string challenge = Unb64(step.challenge);
  EXPECT_NE(challenge.find("realm=\"mx.test\""), std::string::npos);
  EXPECT_NE(challenge.find("qop=\"auth\""), std::string::npos);
  step = s.Step(B64("username=\"alice\",response=good"));
  ASSERT_EQ(step.kind, Kind::Continue);
  EXPECT_EQ(Unb64(step.challenge), "rspauth=0123abcd");
  EXPECT_EQ(accounts.challenges.back(), challenge) << "checked against the challenge sent";
  step = s.Step("");
  EXPECT_EQ(step.kind, Kind::Done);
  EXPECT_TRUE(step.verified);
  EXPECT_EQ(s.User(), "alice");

  ZRSaslServer other(ZRSaslMechanism::DigestMd5, "mx.test", accounts);
  EXPECT_NE(Unb64(other.Start(nullptr).challenge), challenge) << "a nonce serves one exchange";
  EXPECT_EQ(other.Step(B64("username=\"alice\",response=bad")).kind, Kind::Failed);
}

TEST(ZRSaslServer, MechanismNames) {
  EXPECT_EQ(ZRSaslMechanismByName("cram-md5"), ZRSaslMechanism::CramMd5);
  EXPECT_EQ(ZRSaslMechanismByName("PLAINX"), ZRSaslMechanism::None);
  EXPECT_STREQ(ZRSaslMechanismName(ZRSaslMechanism::Ntlm), "NTLM");
}
