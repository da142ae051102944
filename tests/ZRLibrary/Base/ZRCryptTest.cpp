#include <gtest/gtest.h>

#include <string>

#include "ZRCrypt.h"

TEST(ZRCrypt, RoundTripsAndKeepsTheLastTexts) {
  ZRCrypt c;
  for (std::string text : {std::string(), std::string("s3cret"), std::string(255, 'p'),
                           std::string("mot de passe \xc3\xa9t\xc3\xa9")}) {
    std::string scrambled = c.CryptText(text.c_str());
    EXPECT_EQ(scrambled.size() % 2, 0u);
    EXPECT_EQ(scrambled.find_first_not_of("0123456789abcdef"), std::string::npos) << scrambled;
    ZRCrypt other;  // another object (and cell) reads it back
    EXPECT_EQ(other.DeCryptText(scrambled.c_str()), text);
  }
  EXPECT_EQ(std::string(c.CryptText("")).size(), 10u) << "an empty text is the header alone";

  const char* first = c.CryptText("same");
  std::string kept = first;
  std::string second = c.CryptText("same");
  EXPECT_NE(kept, second) << "each call draws its own parameters";
  // Unscrambling the object's own last result works.
  EXPECT_STREQ(c.DeCryptText(c.CryptText("own")), "own");
}

TEST(ZRCrypt, BadInputGivesAnEmptyText) {
  ZRCrypt c;
  std::string scrambled = c.CryptText("password");
  scrambled[12] = 'g';
  EXPECT_STREQ(c.DeCryptText(scrambled.c_str()), "");
  EXPECT_STREQ(c.DeCryptText(nullptr), "");
  EXPECT_EQ(std::string(c.CryptText(nullptr)).size(), 10u);
}
