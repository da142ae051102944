#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ZRRtlEncode.h"
#include "ZRRtlMd5.h"

namespace {

std::string Hex(const unsigned char* d) {
  char text[33];
  MD5_Text(d, text, sizeof(text));
  return text;
}

std::string HMac(const std::string& text, const std::string& key) {
  unsigned char d[16];
  MD5_HMac(text.data(), text.size(), key.data(), key.size(), d);
  return Hex(d);
}

std::string Utf8Digest(const std::string& data) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5_UTF8_8859_1(&ctx, data.data(), data.size());
  unsigned char d[16];
  MD5Final(d, &ctx);
  return Hex(d);
}

}  // namespace

TEST(ZRRtlMd5, Rfc1321SuiteInBothForms) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    unsigned char digest[16];
    char text[33];
    // Length 0: the data is a text up to its terminator.
    MD5_Hash(c.text, 0, digest, sizeof(digest), text, sizeof(text));
    EXPECT_STREQ(text, c.digest) << c.text;
    EXPECT_EQ(Hex(digest), c.digest) << c.text;
  }
}

TEST(ZRRtlMd5, PiecesEqualOneBufferAndFinalWipesTheContext) {
  std::mt19937 rng(7);
  std::string data(10000, '\0');
  for (char& ch : data) ch = char(rng());
  unsigned char whole[16];
  MD5_Hash(data.data(), data.size(), whole, 16, nullptr, 0);
  for (int round = 0; round < 20; ++round) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (size_t at = 0; at < data.size();) {
      size_t n = std::min<size_t>(rng() % 130, data.size() - at);
      MD5Update(&ctx, data.data() + at, n);
      at += n;
    }
    unsigned char d[16];
    MD5Final(d, &ctx);
    ASSERT_EQ(memcmp(d, whole, 16), 0) << round;
    MD5_CTX zero{};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
  }
}

TEST(ZRRtlMd5, OutputBuffersFollowTheirCapacities) {
  unsigned char small[15];
  memset(small, 0xAA, sizeof(small));
  char text[40];
  MD5_Hash("abc", 3, small, sizeof(small), text, sizeof(text));
  for (unsigned char b : small) EXPECT_EQ(b, 0);  // too small: zeroed, not filled
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");

  unsigned char d[16];
  MD5_Hash("abc", 3, d, sizeof(d), nullptr, 0);
  char cut[32];
  EXPECT_EQ(MD5_Text(d, cut, sizeof(cut)), 31u);
  EXPECT_STREQ(cut, "900150983cd24fb0d6963f7d28e17f7");
  EXPECT_EQ(MD5_Text(d, cut, 4), 3u);
  EXPECT_STREQ(cut, "900");
}

TEST(ZRRtlMd5, HmacRfc2104And2202AndCramMd5) {
  EXPECT_EQ(HMac("Hi There", std::string(16, '\x0b')), "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_EQ(HMac("what do ya want for nothing?", "Jefe"), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(HMac(std::string(50, '\xdd'), std::string(16, '\xaa')),
            "56be34521d144c88dbb8c733f0e8b3f6");
  // Keys longer than a block are hashed first.
  EXPECT_EQ(HMac("Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa')),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  EXPECT_EQ(HMac("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
                 std::string(80, '\xaa')),
            "6f630fad67cda0ee1fb1f562db3aa53e");

  // The CRAM-MD5 exchange of RFC 2195: the response is "user digest" in base64.
  std::string digest = HMac("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf");
  EXPECT_EQ(digest, "b913a602c7eda7a495b4e6e7334d3890");
  std::string response = "tim " + digest;
  char b64[80];
  size_t len = response.size();
  ZREncodeBase64Line(response.data(), b64, sizeof(b64), &len);
  EXPECT_STREQ(b64, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(ZRRtlMd5, Utf8UpdateHashesLatin1WhenItCan) {
  // e-acute becomes the single byte E9; the euro sign has no Latin-1 form.
  EXPECT_EQ(Utf8Digest("\xc3\xa9"), "3406877694691ddd1dfb0aca54681407");
  EXPECT_EQ(Utf8Digest("\xe2\x82\xac"), "bca53fde466a76b7bee3e18997e94a7a");
  EXPECT_EQ(Utf8Digest("caf\xc3\xa9!"), Utf8Digest("caf\xe9!"));
  // A lead byte followed by a non-continuation byte leaves everything as is.
  unsigned char raw[16];
  MD5_Hash("\xc3" "a", 2, raw, 16, nullptr, 0);
  EXPECT_EQ(Utf8Digest("\xc3" "a"), Hex(raw));
  // A lead byte at the very end is dropped.
  EXPECT_EQ(Utf8Digest("ab\xc3"), Utf8Digest("ab"));
}
