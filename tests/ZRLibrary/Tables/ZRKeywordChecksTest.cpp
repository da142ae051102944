// The denied and friend keyword checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRDeniedKeywords.h"
#include "ZRFriendKeywords.h"
#include "ZRTableTestSupport.h"

namespace {

struct Keyword {
  const char* keyword;
  const char* match;
};

// The rows as a file holds them (a blank keyword, a keyword twice: no add
// makes those, a file may).
void Fill(ZRDeniedKeywords& table, const std::vector<Keyword>& rows) {
  ZRGenericHandlerContext context;
  std::string text;
  // A row such as {"viagra", "I"} becomes the line "viagra|I|" with CRLF, so a keyword or match
  // mode in these cases must not hold a bar or a line break itself.
  for (const Keyword& k : rows) text += std::string(k.keyword) + "|" + k.match + "|\r\n";
  table.LoadText(&context, text);
}

// Selects the method a case runs: Check, CheckSmart or CheckStart.
enum Check { kCheck, kSmart, kStart };

}  // namespace

TEST(ZRKeywordChecks, DeniedKeywordsByMatchMode) {
  const struct {
    std::vector<Keyword> rows;
    Check check;
    const char* text;
    bool found;
    int32_t position;
  } cases[] = {
      {{{"viagra", "I"}}, kCheck, "Buy VIAGRA now", true, 0},
      {{{"viagra", "N"}}, kCheck, "Buy VIAGRA now", false, 0},
      {{{"viagra", "n"}}, kCheck, "Buy viagra now", true, 0},
      {{{"*free*money*", "W"}}, kCheck, "get free cash and money", true, 0},
      {{{"*free*money*", ""}}, kCheck, "get free cash and money", true, 0},
      {{{"\\*free*", "W"}}, kCheck, "free", false, 0},
      {{{"\\*free*", "W"}}, kCheck, "a *FREE* offer", true, 0},
      {{{"cheap", "W"}}, kCheck, "c-h-e-a-p", false, 0},
      {{{"cheap", "W"}}, kSmart, "c-h-e-a-p", true, 0},
      {{{"cheap", "I"}}, kSmart, "c-h-e-a-p", false, 0},
      {{{"a", "N"}, {"b", "N"}, {"c", "N"}, {"xyz", "I"}, {"d", "N"}, {"e", "N"}, {"f", "N"}, {"XYZ", "N"}},
       kCheck, "...XYZ...", true, 3},
      {{{"nospam offer", "W"}}, kStart, "spam", true, 0},
      {{{"other", "W"}, {"nospam offer", "W"}}, kStart, "SPAM", true, 1},
      {{{"other", "W"}}, kStart, "spam", false, 0},
      // An empty keyword (a blank row) never matches.
      {{{"", "W"}, {"", "I"}, {"", "N"}, {"\\", "I"}}, kCheck, "any text at all", false, 0},
      {{{"", "W"}}, kSmart, "any text at all", false, 0},
      {{{"", "W"}, {"later", "W"}}, kStart, "", true, 1},
      // Nothing is found in a null or empty text.
      {{{"*", "W"}}, kCheck, "", false, 0},
      {{{"*", "W"}}, kCheck, nullptr, false, 0},
      {{{"x", "W"}}, kStart, nullptr, false, 0},
  };
  // One table serves all the cases, so the positions hold only if LoadText replaces the rows of
  // the case before.
  ZRDeniedKeywords table;
  ZRGenericHandlerContext context;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(++n));
    Fill(table, c.rows);
    // No case expects 99, so a check that returns without writing the position fails the
    // comparison below, on a miss too.
    int32_t position = 99;
    // CheckStart compares the other way round: the text is looked for inside the keyword, so
    // "spam" finds "nospam offer". An empty text therefore matches "later" at row 1, while the
    // blank row 0 is passed over.
    bool found = c.check == kCheck   ? table.Check(&context, c.text, &position)
                 : c.check == kSmart ? table.CheckSmart(&context, c.text, &position)
                                     : table.CheckStart(&context, c.text, &position);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(position, c.position);
  }
}

TEST(ZRKeywordChecks, FriendKeywordsArePatterns) {
  ZRFriendKeywords table;
  ZRGenericHandlerContext context;
  // The order of the two adds fixes the positions expected below: 0 for the newsletter pattern, 1
  // for "exact".
  table.Add(&context, "*newsletter*", false);
  table.Add(&context, "exact", false);
  int32_t position = 99;
  EXPECT_TRUE(table.Check(&context, "Your NewsLetter of May", &position));
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(table.Check(&context, "a news letter", &position));
  EXPECT_EQ(position, 0);
  // A pattern without stars is still found inside a longer text: "exact" matches "not exactly".
  EXPECT_TRUE(table.Check(&context, "not exactly", &position));
  EXPECT_EQ(position, 1);
  EXPECT_FALSE(table.Check(&context, "", &position));
  EXPECT_TRUE(table.CheckStart(&context, "LETTER", &position));
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(table.CheckStart(&context, "absent", &position));
}
