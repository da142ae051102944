#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "ZRRtlDate.h"
#include "ZRSys.h"
#include "ZRPythonOracle.h"

namespace {

// 2007-03-05 13:03:09 UTC, a Monday.
constexpr int64_t kMarch5 = 1173099789;
// 2008-01-01 00:30:00 UTC: still 31 December in zones west of UTC.
constexpr int64_t kNewYear = 1199147400;
// 2007-07-15 10:00:00 UTC, in summer time in central Europe.
constexpr int64_t kJuly15 = 1184493600;

constexpr const char* kCet = "CET-1";
constexpr const char* kNewfoundlandLike = "<-0330>3:30";
constexpr const char* kCetWithSummer = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ (a POSIX rule, no zone database needed) and pins the clock; both
// are restored afterwards.
class ZRRtlDate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    zr::sys::ClearNow();
  }
  static void At(const char* tz, int64_t now) {
    setenv("TZ", tz, 1);
    tzset();
    zr::sys::SetNow(now);
  }
  static std::string Mail(const char* zone) {
    char out[80];
    ZREmailDate(out, sizeof(out), zone);
    return out;
  }
  static std::string Location(const char* zone) {
    char out[80];
    ZREmailZoneLocation(out, sizeof(out), zone);
    return out;
  }
  static std::string Zone(const char* zone) {
    char out[80];
    ZREmailZone(out, sizeof(out), zone);
    return out;
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

}  // namespace

TEST_F(ZRRtlDate, MailDateForEveryZoneSetting) {
  At(kCet, kMarch5);
  const struct {
    const char* setting;
    const char* date;
  } cases[] = {
      {"AUTO", "Mon, 5 Mar 2007 14:03:09 +0100"},
      {"AUTO CET", "Mon, 5 Mar 2007 14:03:09 +0100 (CET)"},
      {"UTC", "Mon, 5 Mar 2007 13:03:09 +0000 (UTC)"},
      {"GMT", "Mon, 5 Mar 2007 13:03:09 +0000 (GMT)"},
      {"UTC Zulu", "Mon, 5 Mar 2007 13:03:09 +0000 (Zulu)"},
      {"+0100 (CET)", "Mon, 5 Mar 2007 14:03:09 +0100 (CET)"},
      {"", "Mon, 5 Mar 2007 14:03:09 +0100"},
      {"utc", "Mon, 5 Mar 2007 14:03:09 utc"},  // the prefixes are case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mail(c.setting), c.date) << c.setting;
    std::string date = c.date;
    EXPECT_EQ(Location(c.setting), date.substr(std::string("Mon, 5 Mar 2007 14:03:09").size()))
        << c.setting;
  }
  EXPECT_EQ(Mail(nullptr), "Mon, 5 Mar 2007 14:03:09 +0100");
  EXPECT_EQ(Zone("GMT"), " +0000");
  EXPECT_EQ(Zone("AUTO"), " +0100");
  EXPECT_EQ(Zone("  +0100 (CET)"), " +0100 (CET)");
  EXPECT_EQ(Zone(""), "");
}

TEST_F(ZRRtlDate, NegativeHalfHourZoneAcrossTheTurnOfTheYear) {
  At(kNewfoundlandLike, kNewYear);
  EXPECT_EQ(Mail("AUTO"), "Mon, 31 Dec 2007 21:00:00 -0330");
  EXPECT_EQ(Mail("UTC"), "Tue, 1 Jan 2008 00:30:00 +0000 (UTC)");
  EXPECT_EQ(Zone("AUTO"), " -0330");
}

TEST_F(ZRRtlDate, MailDatesAgreeWithDateAndParseInPython) {
  // The same instants under several zones: `date -R` must print the same
  // date (it writes the day with two digits), and Python's mail parser must
  // read our text as the same instant.
  const char* zones[] = {kCet, kNewfoundlandLike, kCetWithSummer, "UTC0"};
  const int64_t instants[] = {kMarch5, kNewYear, kJuly15, 1509238800 /* 2017-10-29 01:00 UTC */};
  std::string script = "import email.utils,sys\n";
  std::vector<std::string> ours;
  for (const char* tz : zones) {
    for (int64_t t : instants) {
      At(tz, t);
      std::string date = Mail("AUTO");
      ours.push_back(date);
      std::string cmd = "TZ='" + std::string(tz) + "' date -R -d @" + std::to_string(t);
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char line[80] = {};
      ASSERT_NE(fgets(line, sizeof(line), p), nullptr);
      pclose(p);
      std::string expected(line, strcspn(line, "\n"));
      if (expected[5] == '0') expected.erase(5, 1);
      EXPECT_EQ(date, expected) << tz << " " << t;
      script += "sys.stdout.write('%d\\n' % email.utils.mktime_tz(email.utils.parsedate_tz('" +
                date + "')))\n";
    }
  }
  std::istringstream parsed(zr::test::Python(script));
  for (const std::string& date : ours) {
    std::string line;
    std::getline(parsed, line);
    size_t index = &date - ours.data();
    EXPECT_EQ(line, std::to_string(instants[index % 4])) << date;
  }
}

TEST_F(ZRRtlDate, CurrentDateTexts) {
  At(kCet, kMarch5);
  char out[32];
  ZRGetCurrentDate(out, sizeof(out));
  EXPECT_STREQ(out, "Mon Mar  5 14:03:09 2007");
  ZRGetCurrentDate(out, 25);
  EXPECT_STREQ(out, "");
  ZRGetDateDayOfYear(out, sizeof(out));
  EXPECT_STREQ(out, "20070305");
  At(kNewfoundlandLike, kNewYear);
  ZRGetDateDayOfYear(out, sizeof(out));
  EXPECT_STREQ(out, "20071231");
  ZRGetDateDayOfYearUTC(out, sizeof(out));
  EXPECT_STREQ(out, "20080101");
}

TEST_F(ZRRtlDate, TableTextsAndTheirParsers) {
  At(kCetWithSummer, kJuly15);
  char out[40];
  ZRCnvTimeTToDate(out, sizeof(out), kJuly15);
  EXPECT_STREQ(out, "15/07/2007 12:00:00");
  // A summer date reads back as the same instant, so editing a cell does not
  // move it by an hour; so do winter dates and the first summer hour.
  for (int64_t t : {kJuly15, kMarch5, int64_t(1174784400) /* 2007-03-25 01:00 UTC */}) {
    ZRCnvTimeTToDate(out, sizeof(out), t);
    EXPECT_EQ(ZRCnvDateToTimeT(out), t) << out;
  }

  ZRCnvAscTimFromTT(out, sizeof(out), kMarch5);
  EXPECT_STREQ(out, "05-Mar-2007 14:03:09");
  ZRTm r;
  ZRConvertTextDate(&r, "05-mar-2007 14:03:09");
  EXPECT_EQ((std::vector<int>{r.tm_mday, r.tm_mon, r.tm_year, r.tm_hour, r.tm_min, r.tm_sec}),
            (std::vector<int>{5, 2, 107, 14, 3, 9}));
  r.tm_mon = 12;
  ZRCnvAscTimFromTM(out, sizeof(out), &r);
  EXPECT_STREQ(out, "05--2007 14:03:09");

  ZRCnvTimeTToDelta(out, sizeof(out), 90061);
  EXPECT_STREQ(out, "0001 01:01:01");
  EXPECT_EQ(ZRCnvDeltaToTimeT(out), 90061);
  // What reads back whole as a duration, and what would be some other
  // number of seconds.
  for (const char* text : {"0001 01:01:01", "90", " 2 03:00 ", "1:2:3:4"}) EXPECT_TRUE(ZRIsDeltaText(text)) << text;
  for (const char* text : {"", "abc", "1 day", "--", "-5", "1:2:3:4:5", "0001 01:01:01x", " "})
    EXPECT_FALSE(ZRIsDeltaText(text)) << text;
  ZRConvertTimeToDuration(3 * 86400 + 59, out, sizeof(out));
  EXPECT_STREQ(out, "0003 00:00:59");
  ZRCnvTimeTToTime(out, sizeof(out), 90061);
  EXPECT_STREQ(out, "01:01:01");
  EXPECT_EQ(ZRCnvTimeToTimeT("01:01:01"), 3661);
}

TEST_F(ZRRtlDate, MailDateLineParser) {
  const struct {
    const char* line;
    int wday, mday, mon, year, hour, min, sec;
  } cases[] = {
      {"Mon, 5 Mar 2007 14:03:09 +0100", 1, 5, 2, 107, 14, 3, 9},
      {"5 Mar 2007 14:03:09", 0, 5, 2, 107, 14, 3, 9},
      {" \tsat, 31 DEC 1999 23:59:60 -0500", 6, 31, 11, 99, 23, 59, 60},
      {"Thu, 1 Jan 07 00:00 GMT", 4, 1, 0, 107, 0, 0, 0},   // two digits below 50: 20xx
      {"Thu, 1 Jan 99 00:00:01 GMT", 4, 1, 0, 99, 0, 0, 1},  // 50 and above: 19xx
      {"Thu, 1 Jan 107 00:00:01 GMT", 4, 1, 0, 107, 0, 0, 1},  // three digits: from 1900
      {"Thu, 1 Foo 2007 10:11:12", 4, 1, 0, 107, 10, 11, 12},  // unknown month: January
      {"nonsense", 0, 0, 0, -1900, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ZRTm r;
    memset(&r, 0x55, sizeof(r));
    ZRConvertDate(&r, c.line);
    EXPECT_EQ((std::vector<int>{r.tm_wday, r.tm_mday, r.tm_mon, r.tm_year, r.tm_hour, r.tm_min,
                                r.tm_sec, r.tm_yday, r.tm_isdst}),
              (std::vector<int>{c.wday, c.mday, c.mon, c.year, c.hour, c.min, c.sec, 0, 0}))
        << c.line;
  }
  // Python's mail parser reads the same fields from the usual forms.
  const char* lines[] = {"Mon, 5 Mar 2007 14:03:09 +0100", "5 Mar 2007 14:03:09",
                         "Thu, 1 Jan 07 00:00 GMT", "Fri, 31 Dec 1999 23:59:59 -0500",
                         "Tue, 29 Feb 2000 08:07:06 +0000 (UTC)"};
  std::string script = "import email.utils,sys\n";
  for (const char* line : lines)
    script += "t=email.utils.parsedate_tz('" + std::string(line) +
              "');sys.stdout.write('%d %d %d %d %d %d\\n' % t[:6])\n";
  std::istringstream python(zr::test::Python(script));
  for (const char* line : lines) {
    ZRTm r;
    ZRConvertDate(&r, line);
    std::string expected;
    std::getline(python, expected);
    EXPECT_EQ(std::to_string(r.tm_year + 1900) + " " + std::to_string(r.tm_mon + 1) + " " +
                  std::to_string(r.tm_mday) + " " + std::to_string(r.tm_hour) + " " +
                  std::to_string(r.tm_min) + " " + std::to_string(r.tm_sec),
              expected)
        << line;
  }

  char buffer[40] = "Mon, 5 Mar 2007 14:03:09 +0100";
  ZRCnvTimeToText(buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "05/03/2007 14:03");
}

TEST_F(ZRRtlDate, TimeOfDayComparisons) {
  ZRTm r;
  ZRCnvTimeTToTM(&r, kMarch5);  // a time value gives its UTC time of day
  EXPECT_EQ((std::vector<int>{r.tm_hour, r.tm_min, r.tm_sec, r.tm_mday}),
            (std::vector<int>{13, 3, 9, 0}));
  const int64_t nine = 9 * 3600, five = 17 * 3600;
  EXPECT_EQ(ZRBetweenTimeT(nine, nine, five), 0);  // both bounds included
  EXPECT_EQ(ZRBetweenTimeT(five, nine, five), 0);
  EXPECT_EQ(ZRBetweenTimeT(nine - 1, nine, five), -1);
  EXPECT_EQ(ZRBetweenTimeT(five + 1, nine, five), 1);
  EXPECT_EQ(ZRBetweenTimeT(86400 + nine + 60, nine, five), 0);  // only the time of day counts
  EXPECT_EQ(ZRCompareTimeT(3600, 86400 + 60), 1);
  ZRTm a{}, b{};
  a.tm_year = b.tm_year = 107;
  a.tm_mday = 5;
  b.tm_mday = 4;
  b.tm_hour = 23;
  EXPECT_EQ(ZRCompareDateTM(&a, &b), 1);
  EXPECT_EQ(ZRCompareDateTM(&b, &a), -1);
  EXPECT_EQ(ZRCompareDateTM(&a, &a), 0);
}

TEST_F(ZRRtlDate, FileTimes) {
  At(kCetWithSummer, kJuly15);
  // 2007-07-15 10:00:00 UTC in 100 ns ticks since 1601.
  uint64_t ticks = (uint64_t(kJuly15) + 11644473600ULL) * 10000000ULL + 1234567;
  ZRFileTime ft{uint32_t(ticks), uint32_t(ticks >> 32)};

  ZRTm utc;
  memset(&utc, 0x7f, sizeof(utc));
  ASSERT_TRUE(ZRFileTimeToSystemTime(ft, &utc));
  EXPECT_EQ((std::vector<int>{utc.tm_year, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_wday}),
            (std::vector<int>{107, 6, 15, 10, 0}));
  EXPECT_EQ(utc.tm_yday, 0x7f7f7f7f);  // left as the caller had it

  ZRTm local;
  ASSERT_TRUE(ZRFileTimeToLocalLOC(ft, &local));
  EXPECT_EQ((std::vector<int>{local.tm_hour, local.tm_yday, local.tm_isdst}),
            (std::vector<int>{12, 0, 0}));

  int64_t back = 0;
  ASSERT_TRUE(ZRFileTimeToUTC(ft, &back));
  EXPECT_EQ(back, kJuly15);

  ZRFileTime again{};
  ASSERT_TRUE(ZRLocalToFileTime(&local, &again));
  EXPECT_EQ((uint64_t(again.high) << 32 | again.low), ticks - 1234567);

  ZRFileTime huge{0, 0x80000000u};
  EXPECT_FALSE(ZRFileTimeToSystemTime(huge, &utc));
}

TEST(ZRRtlDateCursors, Cursors) {
  const char* text = "ab \tcd-ef:gh";
  EXPECT_EQ(ZRGotoNextSpaceConst(text), text + 2);
  EXPECT_EQ(ZRGotoNextNonSpaceConst(text + 2), text + 4);
  EXPECT_EQ(ZRGotoAfterDashConst(text), text + 7);
  EXPECT_EQ(ZRGotoAfterColonConst(text), text + 10);
  EXPECT_EQ(*ZRGotoAfterDashConst("abc"), '\0');
  char mutableText[] = " x";
  EXPECT_EQ(ZRGotoNextSpace(mutableText), mutableText);  // a leading blank is the result
}
