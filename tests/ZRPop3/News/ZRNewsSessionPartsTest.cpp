// The pure parts of the NNTP session: the command table (prefix order,
// arguments), the access matrix of the News Groups Attribute words, and the
// argument grammars (numbers, ranges, NEWGROUPS dates in both forms).
#include <gtest/gtest.h>

#include <tuple>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ZRNewsCommand.h"
#include "ZRNewsGroupRow.h"
#include "ZRNewsRange.h"

namespace {

TEST(ZRNewsCommand, PrefixesInTableOrder) {
  struct Case {
    const char* line;
    ZRNewsVerb verb;
    const char* argument;
  };
  const Case cases[] = {
      {"group local.test", ZRNewsVerb::kGroup, "local.test"},
      {"LISTGROUP misc", ZRNewsVerb::kListGroup, "misc"},
      {"LISTX misc", ZRNewsVerb::kList, "X misc"},  // a longer word is its keyword
      {"LIST \t OVERVIEW.FMT", ZRNewsVerb::kList, "OVERVIEW.FMT"},
      {"authinfo user bob", ZRNewsVerb::kAuthInfoUser, "bob"},
      {"AUTHINFO PASS  a b ", ZRNewsVerb::kAuthInfoPass, "a b "},
      {"AUTHINFO SIMPLE", ZRNewsVerb::kAuthInfoSimple, ""},
      {"XOVER 5-", ZRNewsVerb::kXover, "5-"},
      {"mode reader", ZRNewsVerb::kModeReader, ""},
      {"QUITNOW", ZRNewsVerb::kQuit, ""},
      {"quit", ZRNewsVerb::kQuit, ""},
      {"DATE", ZRNewsVerb::kDate, ""},
      {"over 3-", ZRNewsVerb::kOver, "3-"},
      {"HDR Subject 1-", ZRNewsVerb::kHdr, "Subject 1-"},
      {"XGTITLE", ZRNewsVerb::kUnknown, ""},
      {"   ", ZRNewsVerb::kUnknown, ""},
      {"MODE STREAM", ZRNewsVerb::kUnknown, ""},
      {"AUTHINFO", ZRNewsVerb::kUnknown, ""},
  };
  for (const Case& c : cases) {
    ZRNewsCommand command = ZRParseNewsCommand(c.line);
    EXPECT_EQ(command.verb, c.verb) << c.line;
    EXPECT_EQ(std::string(command.argument), c.argument) << c.line;
    EXPECT_EQ(command.row != nullptr, c.verb != ZRNewsVerb::kUnknown && c.verb != ZRNewsVerb::kQuit) << c.line;
  }
  EXPECT_TRUE(ZRParseNewsCommand("AUTHINFO PASS x").row->countsFailures);
  EXPECT_FALSE(ZRParseNewsCommand("GROUP x").row->countsFailures);
}

TEST(ZRNewsGroupRow, AccessMatrix) {
  // Who may read and who may post: anonymous, authenticated, allowed client.
  struct Case {
    const char* attribute;
    const char* read;  // "anon auth allowed" as 0/1
    const char* post;
  };
  const Case cases[] = {
      {"Free Post", "111", "111"},
      {"Public Post", "111", "111"},
      {"Public", "111", "000"},           // no "post": read-only
      {"PubRO Post", "111", "011"},
      {"Local Post", "011", "011"},
      {"Local Post Read", "011", "000"},  // "read" wins over "post"
      {"Login Post", "010", "010"},
      {"", "010", "000"},
      {"Public Local Post", "011", "011"},  // local comes after public
      {"free login post", "010", "010"},    // login is last of all
      {"PUBLIC POST", "111", "111"},
  };
  for (const Case& c : cases) {
    ZRNewsGroupRow row;
    row.exists = true;
    ZRNewsGroupRow::ParseAttribute(c.attribute, &row.kind, &row.readOnly);
    const bool who[3][2] = {{false, false}, {true, false}, {false, true}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(row.CanRead(who[i][0], who[i][1]), c.read[i] == '1') << c.attribute << " read " << i;
      EXPECT_EQ(row.CanPost(who[i][0], who[i][1]), c.post[i] == '1') << c.attribute << " post " << i;
    }
  }
  ZRNewsGroupRow missing;
  ZRNewsGroupRow::ParseAttribute("Free Post", &missing.kind, &missing.readOnly);
  EXPECT_FALSE(missing.CanRead(true, true));
  EXPECT_FALSE(missing.CanPost(true, true));
}

TEST(ZRNewsRange, NumbersAndRanges) {
  EXPECT_EQ(ZRNewsNumber("abc"), 0);
  EXPECT_EQ(ZRNewsNumber(" 42x"), 42);
  EXPECT_EQ(ZRNewsNumber("99999999999999999999999"), 2147483647);
  struct Case {
    const char* text;
    int32_t lowest, highest;
  };
  const Case cases[] = {
      {"5", 5, 5}, {"5-", 5, 2147483647}, {"5-9", 5, 9}, {"5- 9", 5, 9}, {"134217728-", 134217728, 2147483647},
      {"x", 0, 0}, {"-7", -7, -7},
  };
  for (const Case& c : cases) {
    ZRNewsRange r = ZRParseNewsRange(c.text, 2147483647);
    EXPECT_EQ(r.lowest, c.lowest) << c.text;
    EXPECT_EQ(r.highest, c.highest) << c.text;
  }
  ZRNewsRange open = ZRParseNewsRange("134217728-", 2147483647);
  EXPECT_TRUE(open.Contains(200000000));
  EXPECT_FALSE(open.Contains(5));
}

TEST(ZRNewsRange, StrictFormsTellSyntaxErrors) {
  struct Case {
    const char* text;
    bool ok;
    int32_t lowest, highest;
  };
  const Case ranges[] = {
      {"5", true, 5, 5},     {"5-", true, 5, 2147483647}, {"5-9", true, 5, 9}, {"5- 9", false, 0, 0},
      {"x", false, 0, 0},    {"-7", false, 0, 0},         {"", false, 0, 0},   {"5-9-", false, 0, 0},
      {"12345678901234567", false, 0, 0},
  };
  for (const Case& c : ranges) {
    ZRNewsRange r;
    ASSERT_EQ(ZRParseNewsRangeStrict(c.text, 2147483647, &r), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(r.lowest, c.lowest) << c.text;
    EXPECT_EQ(r.highest, c.highest) << c.text;
  }
  const std::pair<const char*, bool> dates[] = {
      {"20200101 000000", true}, {"200101 000000 GMT", true}, {"20200101 235960 gmt", true},
      {"2020 0000", false},      {"20200101", false},         {"20201301 000000", false},
      {"20200100 000000", false}, {"20200101 240000", false}, {"20200101 000000 UTC", false},
      {"20200101 000000 GMT x", false}, {"2020010a 000000", false}, {"", false},
  };
  ZRNewsSince since;
  for (const auto& [text, ok] : dates) EXPECT_EQ(ZRParseNewsDate(text, 1797249600, &since), ok) << text;
  ASSERT_TRUE(ZRParseNewsDate("20200102 030405 GMT", 1797249600, &since));
  EXPECT_EQ(since.date, 20200102);
  EXPECT_EQ(since.time, 30405);
  EXPECT_TRUE(since.gmt);
}

TEST(ZRNewsRange, Wildmats) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*", "local.test", true},          {"local.*", "local.test", true},   {"local.*", "other", false},
      {"*.test", "local.test", true},     {"l?cal.test", "local.test", true}, {"local.t", "local.test", false},
      {"*,!local.*", "local.test", false}, {"*,!local.*", "other", true},    {"!local.*,local.test", "local.test", true},
      {"[a-m]*", "local", true},          {"[^a-m]*", "local", false},        {"comp.[lx]*", "comp.lang", true},
      {"a*b*c", "axxbyyc", true},         {"a*b*c", "axxbyy", false},         {"", "x", false},
  };
  for (const auto& [wildmat, name, matches] : cases) EXPECT_EQ(ZRNewsWildmat(wildmat, name), matches) << wildmat << " " << name;
}

TEST(ZRNewsRange, NewGroupsDatesCompareAsWholeDates) {
  // Fixed clock and zone: 2026-12-14 12:00:00 UTC.
  setenv("TZ", "UTC0", 1);
  tzset();
  const int64_t now = 1797249600;
  ZRNewsSince six = ZRParseNewsSince("991231 235959 GMT", now);
  EXPECT_EQ(six.date, 19991231);  // 99 is above 26: the century before
  EXPECT_TRUE(six.gmt);
  EXPECT_EQ(ZRParseNewsSince("261214 000000", now).date, 20261214);
  ZRNewsSince eight = ZRParseNewsSince("20000101 000000", now);
  EXPECT_EQ(eight.date, 20000101);
  EXPECT_FALSE(eight.gmt);
  // A group made on 2000-01-01 00:00:01 is new after the end of 1999: the
  // two-digit years "00" and "99" no longer compare as texts.
  const int64_t y2k = 946684801;
  EXPECT_TRUE(ZRNewsIsAfter(y2k, six));
  EXPECT_TRUE(ZRNewsIsAfter(y2k, eight));
  EXPECT_FALSE(ZRNewsIsAfter(y2k, ZRParseNewsSince("20000101 000001", now)));
  EXPECT_FALSE(ZRNewsIsAfter(y2k, ZRParseNewsSince("20000102", now)));
  EXPECT_TRUE(ZRNewsIsAfter(y2k, ZRParseNewsSince("garbage", now)));
}

}  // namespace
