// The argument grammars of the NNTP reading commands: article numbers,
// number ranges (XOVER, XHDR) and the NEWGROUPS date.
//
// ZRNewsNumber reads the leading decimal digits as atol does (blanks and a
// sign allowed, text without digits gives 0), held to the 32-bit range.
// ZRParseNewsRange: "n" is n to n; "n-m" is n to m; "n-" is n to the open
// end given (the largest article number). ZRParseNewsSince: "date time
// [GMT]" of NEWGROUPS, the date as yymmdd or yyyymmdd (a two-digit year is
// of the current century when not above the current year's last two
// digits, else of the one before, RFC 3977 7.3.2), the time hhmmss
// (000000 when missing); "GMT" anywhere after the date compares in UTC,
// else in local time. ZRNewsIsAfter compares a time with it as whole
// dates: later day, or the same day and a later time of day.
//
// The strict forms of RFC 3977 used where a reply must tell a syntax error
// (501) apart: ZRNewsArticleNumber takes 1 to 16 digits and nothing else;
// ZRParseNewsRangeStrict takes "n", "n-" or "n-m" of digits alone;
// ZRParseNewsDate takes "date time [GMT]" with a date of 6 or 8 digits,
// a time of 6 digits and valid fields, nothing else. ZRNewsWildmat matches
// a name against a wildmat (RFC 3977 4: patterns separated by commas, each
// "!"-negated or not, the last that matches decides; "*", "?" and "[...]"
// inside a pattern).
//
// Pure (the local time zone aside); thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

struct ZRNewsRange {
  int32_t lowest = 0;
  int32_t highest = 0;
  bool Contains(int32_t n) const { return uint32_t(n) >= uint32_t(lowest) && uint32_t(n) <= uint32_t(highest); }
};

struct ZRNewsSince {
  int64_t date = 0;  // yyyymmdd
  int64_t time = 0;  // hhmmss
  bool gmt = false;
};

int32_t ZRNewsNumber(std::string_view text);
ZRNewsRange ZRParseNewsRange(std::string_view text, int32_t openEnd);
// now: the present time (seconds), for the century of a two-digit year.
ZRNewsSince ZRParseNewsSince(std::string_view argument, int64_t now);
bool ZRNewsArticleNumber(std::string_view text, int32_t* number);
bool ZRParseNewsRangeStrict(std::string_view text, int32_t openEnd, ZRNewsRange* range);
bool ZRParseNewsDate(std::string_view argument, int64_t now, ZRNewsSince* since);
bool ZRNewsWildmat(std::string_view wildmat, std::string_view name);
// True when the moment (seconds, UTC) lies after since.
bool ZRNewsIsAfter(int64_t moment, const ZRNewsSince& since);
