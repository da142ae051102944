/*
 * Checks '*' patterns against a whole text and anywhere inside one, and the ASCII-only case
 * folding that comparing and hashing share. The pattern tests run tables of text, pattern and
 * expected answer, then a long text of one repeated letter. The hash tests tie ZRHashIgnoringCase
 * to ZRFoldCase byte by byte, since texts equal without case must hash alike.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZRTableMatch.h"

TEST(ZRTableMatch, PatternsMatchTheWholeText) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"10.5.0.5", "*.5", true},          // the first ".5" is not the end
      {"10.5.0.55", "*.5", false},
      {"192.168.0.7", "192.168.*", true},
      {"192.168.0.7", "192.168.0.7", true},
      {"192.168.0.7", "192.168.0.", false},
      {"acbxb", "a*b", true},
      {"ab", "a*b", true},
      {"a", "a*a", false},
      {"aXa", "A*A", true},               // letters without case
      {"", "*", true},
      {"", "", true},
      {"x", "", false},
      {"abc", "***", true},
      {"abcabd", "*ab*d", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ssi", false},
      {"abc", "a*c*", true},
      {"abc", "*b", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZRMatchWhole(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;

  // Long hostile inputs stay quick: one pass per literal part.
  std::string text(200000, 'a');
  // The text holds no b, so the 51-character part of fifty a's and a b almost matches at nearly
  // every position and fails only on its last character.
  std::string pattern = "*" + std::string(50, 'a') + "b*" + std::string(50, 'a') + "*";
  EXPECT_FALSE(ZRMatchWhole(text, pattern));
}

TEST(ZRTableMatch, FoldingAndTheFoldedHash) {
  EXPECT_TRUE(ZREqualIgnoringCase("Host Allowed", "host ALLOWED"));
  EXPECT_FALSE(ZREqualIgnoringCase("Host", "Hosts"));
  EXPECT_FALSE(ZREqualIgnoringCase("\xC9", "\xE9")) << "only ASCII letters fold";
  EXPECT_EQ(ZRHashIgnoringCase("MixedCase"), ZRHashIgnoringCase("mIXEDcASE"));
  EXPECT_NE(ZRHashIgnoringCase("a"), ZRHashIgnoringCase("b"));
}

TEST(ZRTableMatch, TheHashFoldsEveryAsciiLetterAndNothingElse) {
  // Every byte beside every other, in each position of a word and its tail.
  for (int c = 0; c < 256; ++c) {
    // Offsets 0 and 7 are the ends of the first eight bytes, 8 and 12 the ends of the five bytes
    // left of 13, so a hash reading eight bytes at a time is tried in its word and its tail.
    for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(12)}) {
      std::string text(13, 'q');
      text[at] = char(c);
      std::string folded = text;
      folded[at] = ZRFoldCase(char(c));
      EXPECT_EQ(ZRHashIgnoringCase(text), ZRHashIgnoringCase(folded)) << c << " at " << at;
      // Bytes that fold to another are left out: 'Q' folds to the filler 'q', so its text must
      // hash like the filler text, not differently.
      if (ZRFoldCase(char(c)) == char(c) && c != 'q') {
        std::string other = text;
        other[at] = 'q';
        EXPECT_NE(ZRHashIgnoringCase(text), ZRHashIgnoringCase(other)) << c << " at " << at;
      }
    }
  }
}

// Outer stars are not needed here: "free*money" is found inside a longer text. An empty text is
// not found even by "*", though ZRMatchWhole accepts that pair.
TEST(ZRTableMatch, PatternsFoundAnywhere) {
  const struct {
    const char* text;
    const char* pattern;
    bool found;
  } cases[] = {
      {"get free cash and money", "*free*money*", true},  // the text ends with the last part
      {"get free cash and money", "free*money", true},
      {"get money and free cash", "*free*money*", false},
      {"Your NEWSLETTER", "*newsletter*", true},
      {"moneymoney", "money*money", true},
      {"money", "money*money", false},  // parts never overlap
      {"x", "*", true},
      {"", "*", false},
      {"abc", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ZRFindPattern(c.text, c.pattern), c.found) << c.text << " ~ " << c.pattern;
  // Hostile lengths stay quick: every part is placed once.
  std::string text(1 << 20, 'a');
  // Without a b the last part fails wherever the three a's go, so trying other places for them
  // would cost about the cube of the length.
  EXPECT_FALSE(ZRFindPattern(text, "a*a*a*b"));
}
