// SEARCH criteria: the expression tree over eight messages with chosen
// flags, sizes, days and headers; parse errors; dates and header matching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRImapCommand.h"
#include "ZRImapSearch.h"
#include "ZRImapStringInput.h"
#include "ZRMailStore.h"

namespace {

struct Fixture : ZRSearchMessage {
  int64_t day = 0;
  std::string content;
  mutable int loads = 0;
  int64_t InternalDay() const override { return day; }
  std::string_view Content() const override {
    ++loads;
    return content;
  }
};

const int64_t kToday = ZRImapSearch::DayOf(2026, 12, 14);

std::vector<Fixture> Messages() {
  using S = ZRMailStore::Flag;
  struct Row {
    uint32_t uid;
    uint64_t size;
    unsigned flags;
    int64_t day;
    const char* header;
    const char* body;
  };
  const Row rows[] = {
      {3, 50, S::kRecent, kToday, "From: Guido <guido@example.org>\r\nSubject: hello world\r\n", "first body\r\n"},
      {5, 100, S::kSeen, kToday - 1, "Subject: Report\r\nDate: Sat, 12 Dec 2026 10:00:00 +0100\r\n", "numbers\r\n"},
      {7, 101, S::kSeen | S::kFlagged, kToday - 2, "Subject: Re: hello\r\nX-TUID: abc123\r\n", "quoted\r\n"},
      {10, 99, S::kFlagged, kToday - 3, "To: Bob <bob@example.org>\r\n", "nothing\r\n"},
      {11, 5000, S::kDeleted, kToday - 10,
       "Subject: folded\r\n line two\r\nDate: 1 Dec 2026 08:00 -0500\r\n", "hello in the body\r\n"},
      {12, 200, S::kAnswered | S::kSeen, kToday, "Cc: Carol <carol@example.org>\r\n", "text\r\n"},
      {13, 300, S::kDraft, kToday + 1, "Bcc: dave@example.org\r\n", "draft\r\n"},
      {20, 400, S::kRecent | S::kSeen, kToday, "Subject: Seen but recent\r\n", "x\r\n"},
  };
  std::vector<Fixture> out;
  uint32_t sequence = 0;
  for (const Row& r : rows) {
    Fixture f;
    f.sequence = ++sequence;
    f.uid = r.uid;
    f.size = r.size;
    f.flags = r.flags;
    f.day = r.day;
    f.content = std::string(r.header) + "\r\n" + r.body;
    out.push_back(f);
  }
  return out;
}

// The criteria (as after "a SEARCH ") read by the command reader, parsed,
// and evaluated: the matching UIDs, or "BAD" / "BADCHARSET".
std::string Search(const std::string& criteria) {
  std::string line = (criteria.empty() ? "a SEARCH" : "a SEARCH " + criteria) + "\r\n";
  ZRImapStringInput input(line);
  ZRImapCommand command;
  std::string error;
  if (ZRImapReader::Read(input, &command, &error) != ZRImapRead::kOk) return "READ:" + error;
  ZRImapSearch search;
  ZRImapSearch::Result r = search.Parse(command.args, &error);
  if (r == ZRImapSearch::Result::kBad) return "BAD";
  if (r == ZRImapSearch::Result::kBadCharset) return "BADCHARSET";
  std::vector<Fixture> messages = Messages();
  std::string out;
  for (const Fixture& m : messages)
    if (search.Matches(m, uint32_t(messages.size()), messages.back().uid))
      out += (out.empty() ? "" : " ") + std::to_string(m.uid);
  return out;
}

TEST(ZRImapSearch, CriteriaOverEightMessages) {
  struct Case {
    const char* criteria;
    const char* uids;
  } cases[] = {
      {"ALL", "3 5 7 10 11 12 13 20"},
      {"UNSEEN", "3 10 11 13"},
      {"NOT SEEN FLAGGED", "10"},  // NOT binds SEEN only
      {"OR SEEN FLAGGED", "5 7 10 12 20"},
      {"SEEN OR FLAGGED DELETED", "7"},
      {"(OR SEEN FLAGGED) UNANSWERED", "5 7 10 20"},
      {"OR (SEEN FLAGGED) DRAFT", "7 13"},
      {"NOT NOT SEEN", "5 7 12 20"},
      {"NEW", "3"},
      {"OLD", "5 7 10 11 12 13"},
      {"RECENT UNDRAFT", "3 20"},
      {"KEYWORD $Junk", ""},
      {"UNKEYWORD $Junk", "3 5 7 10 11 12 13 20"},
      {"LARGER 100", "7 11 12 13 20"},  // strictly larger: the 100-byte one is out
      {"SMALLER 100", "3 10"},
      {"BEFORE 14-Dec-2026", "5 7 10 11"},  // strictly before today
      {"ON 14-Dec-2026", "3 12 20"},
      {"SINCE 14-Dec-2026", "3 12 13 20"},
      // Without a Date: field the internal date counts (7: two days ago).
      {"SENTBEFORE 2-Dec-2026", "11"},
      {"SENTON 12-Dec-2026", "5 7"},
      {"SENTSINCE \"2-Dec-2026\"", "3 5 7 10 12 13 20"},
      {"SENTON 30-Nov-2026", ""},
      {"SUBJECT hello", "3 7"},  // an unquoted value is read
      {"SUBJECT \"LINE TWO\"", "11"},  // unfolded, without case
      {"SUBJECT \"folded line\"", "11"},
      {"FROM guido", "3"},  // "uid" inside a text is just text
      {"TO bob CC carol", ""},
      {"OR TO bob CC carol", "10 12"},
      {"BCC dave", "13"},
      {"HEADER X-TUID abc123", "7"},
      {"HEADER X-TUID \"\"", "7"},
      {"HEADER X-TUI abc", ""},
      {"BODY hello", "11"},
      {"TEXT hello", "3 7 11"},
      {"TEXT {5}\r\nWORLD", "3"},
      {"UID 10:*", "10 11 12 13 20"},
      {"UID 999:*", "20"},  // n:* always holds the highest UID
      {"1:3", "3 5 7"},
      {"2,4:5", "5 10 11"},
      {"*", "20"},
      {"NOT UID 1:10", "11 12 13 20"},
      {"CHARSET UTF-8 SEEN", "5 7 12 20"},
      {"charset us-ascii DRAFT", "13"},
      {"", "3 5 7 10 11 12 13 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.criteria), c.uids) << c.criteria;
}

TEST(ZRImapSearch, MalformedCriteriaAreRefused) {
  const char* bad[] = {
      "FOO", "OR SEEN", "NOT", "LARGER x", "LARGER", "BEFORE 14/12/2026", "BEFORE 32-Dec-2026", "ON 1-Foo-2026",
      "HEADER X-TUID", "UID", "UID abc", "0:3", "SEEN ()", "(SEEN", "SUBJECT (a b)",
  };
  for (const char* criteria : bad) {
    std::string got = Search(criteria);
    EXPECT_TRUE(got == "BAD" || got.rfind("READ:", 0) == 0) << criteria << " -> " << got;
  }
  EXPECT_EQ(Search("CHARSET KOI8-R SUBJECT x"), "BADCHARSET");
  // Deep nesting is bounded, not recursed without end.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "NOT ";
  EXPECT_EQ(Search(deep + "SEEN"), "BAD");
}

TEST(ZRImapSearch, FlagKeysNeverLoadTheMessage) {
  ZRImapStringInput input("a SEARCH OR SEEN (LARGER 10 UID 1:*)\r\n");
  ZRImapCommand command;
  ASSERT_EQ(ZRImapReader::Read(input, &command, nullptr), ZRImapRead::kOk);
  ZRImapSearch search;
  ASSERT_EQ(search.Parse(command.args, nullptr), ZRImapSearch::Result::kOk);
  for (const Fixture& m : Messages()) {
    search.Matches(m, 8, 20);
    EXPECT_EQ(m.loads, 0);
  }
}

TEST(ZRImapSearch, SizesAreAskedForOnlyWhenAKeyComparesThem) {
  struct Case {
    const char* line;
    bool sizes;
  };
  for (const Case& c : {Case{"a SEARCH UNSEEN\r\n", false}, Case{"a SEARCH OR SEEN (NOT LARGER 10)\r\n", true},
                        Case{"a SEARCH SMALLER 5\r\n", true}, Case{"a SEARCH HEADER X-Size 9\r\n", false}}) {
    ZRImapStringInput input(c.line);
    ZRImapCommand command;
    ASSERT_EQ(ZRImapReader::Read(input, &command, nullptr), ZRImapRead::kOk);
    ZRImapSearch search;
    ASSERT_EQ(search.Parse(command.args, nullptr), ZRImapSearch::Result::kOk) << c.line;
    EXPECT_EQ(search.UsesSize(), c.sizes) << c.line;
  }
}

TEST(ZRImapSearch, DatesAndHeaders) {
  int64_t day = 0;
  EXPECT_TRUE(ZRImapSearch::ParseDate("1-Jan-1970", &day));
  EXPECT_EQ(day, 0);
  EXPECT_TRUE(ZRImapSearch::ParseDate("29-feb-2024", &day));
  EXPECT_EQ(day, ZRImapSearch::DayOf(2024, 3, 1) - 1);
  EXPECT_FALSE(ZRImapSearch::ParseDate("1-Jan-70", &day));
  EXPECT_TRUE(ZRImapSearch::ParseSentDate(" 5 Mar 07 14:03:09 +0100", &day));
  EXPECT_EQ(day, ZRImapSearch::DayOf(2007, 3, 5));
  EXPECT_FALSE(ZRImapSearch::ParseSentDate(" yesterday", &day));
  // The header ends at its blank line: a body line is no field.
  std::string message = "Subject: a\r\n\r\nX-TUID: b\r\n";
  EXPECT_FALSE(ZRImapSearch::HeaderHas(message, "X-TUID", ""));
  EXPECT_TRUE(ZRImapSearch::HeaderHas(message, "subject", "A"));
  EXPECT_EQ(ZRImapSearch::BodyOf(message), "X-TUID: b\r\n");
  // A field name followed by blanks before its colon still counts.
  EXPECT_TRUE(ZRImapSearch::HeaderHas("Subject : x\r\n", "Subject", "x"));
}

}  // namespace
