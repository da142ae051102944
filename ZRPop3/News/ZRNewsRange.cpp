// The argument grammars of the NNTP reading commands (see ZRNewsRange.h).
#include "ZRNewsRange.h"

#include <ctime>
#include <string>
#include <strings.h>

namespace {

// Turns the text arguments of news reading commands into numbers, ranges and dates, and tests
// moments and names against them. The lenient parsers read whatever digits lead the text and fall
// back to 0 or midnight; the strict ones check the shape, report failure through their bool and
// leave the conversion to the lenient ones. ZRParseNewsSince packs a date and time into two
// integers that ZRNewsIsAfter compares, and both go through Broken for the zone. Wildmat matching
// shares nothing with the rest.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The leading digits (at most digits of them) as a number; count receives
// how many there were.
int64_t Digits(std::string_view text, size_t* count) {
  int64_t value = 0;
  size_t i = 0;
  // Eighteen digits stay below 10^18, which int64_t holds, so a long run cannot overflow.
  for (; i < text.size() && IsDigit(text[i]) && i < 18; ++i) value = value * 10 + (text[i] - '0');
  *count = i;
  while (i < text.size() && IsDigit(text[i])) ++i;  // further digits count, not their value
  if (i != *count) *count = i;
  return value;
}

struct tm Broken(int64_t moment, bool gmt) {
  struct tm out {};
  time_t t = time_t(moment);
  if (gmt) gmtime_r(&t, &out);
  else localtime_r(&t, &out);
  return out;
}

}  // namespace

int32_t ZRNewsNumber(std::string_view text) {
  text = SkipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  size_t count = 0;
  int64_t value = Digits(text, &count);
  // Digits keeps the value of just the first 18 digits, so beyond that the count decides. Clamping
  // before the sign turns "-99999999999" into -2147483647.
  if (count > 18 || value > INT32_MAX) value = INT32_MAX;
  return int32_t(negative ? -value : value);
}

ZRNewsRange ZRParseNewsRange(std::string_view text, int32_t openEnd) {
  ZRNewsRange range;
  range.lowest = ZRNewsNumber(text);
  // A "-" in first place is the sign ZRNewsNumber has read, so the search starts behind it: "-5"
  // gives -5 to -5, while "5-9" splits at index 1.
  size_t dash = text.find('-', text.empty() || text[0] != '-' ? 0 : 1);
  if (dash == std::string_view::npos) {
    range.highest = range.lowest;
    return range;
  }
  std::string_view rest = SkipBlanks(text.substr(dash + 1));
  range.highest = rest.empty() ? openEnd : ZRNewsNumber(rest);
  return range;
}

ZRNewsSince ZRParseNewsSince(std::string_view argument, int64_t now) {
  ZRNewsSince since;
  argument = SkipBlanks(argument);
  size_t blank = argument.find_first_of(" \t");
  std::string_view date = argument.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : SkipBlanks(argument.substr(blank));
  size_t timeEnd = rest.find_first_of(" \t");
  std::string_view time = rest.substr(0, timeEnd);
  for (size_t i = 0; i + 3 <= rest.size(); ++i)
    if (strncasecmp(rest.data() + i, "GMT", 3) == 0) since.gmt = true;
  size_t count = 0;
  int64_t value = Digits(date, &count);
  if (count == 6) {
    int64_t yy = value / 10000;
    // since.gmt must be settled before this, as the current year can differ between UTC and local
    // time around New Year.
    int64_t year = Broken(now, since.gmt).tm_year + 1900;
    int64_t century = year / 100 * 100;
    // In 2024, "240115" gives yy 24 and full 2024, so value becomes 20240115; "250115" falls in
    // 1925.
    int64_t full = yy <= year % 100 ? century + yy : century - 100 + yy;
    value = full * 10000 + value % 10000;
  } else if (count != 8) {
    value = 0;  // unreadable: every group is new
  }
  since.date = value;
  size_t timeCount = 0;
  int64_t t = Digits(time, &timeCount);
  since.time = timeCount == 6 ? t : 0;
  return since;
}

// 08:05:09 on 15 January 2024 packs to 20240115 and 80509, so integer order is time order. A
// moment in the very same second is not after.
bool ZRNewsIsAfter(int64_t moment, const ZRNewsSince& since) {
  struct tm at = Broken(moment, since.gmt);
  int64_t date = int64_t(at.tm_year + 1900) * 10000 + (at.tm_mon + 1) * 100 + at.tm_mday;
  int64_t time = at.tm_hour * 10000 + at.tm_min * 100 + at.tm_sec;
  return date > since.date || (date == since.date && time > since.time);
}

// A value too large for 32 bits is still accepted: "9999999999" yields 2147483647. number is left
// alone on failure.
bool ZRNewsArticleNumber(std::string_view text, int32_t* number) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  *number = ZRNewsNumber(text);
  return true;
}

// When the second number fails, as in "5-x", lowest is already overwritten, so use range after
// true alone. The order of the bounds is not checked: "9-5" succeeds.
bool ZRParseNewsRangeStrict(std::string_view text, int32_t openEnd, ZRNewsRange* range) {
  size_t dash = text.find('-');
  int32_t lowest = 0;
  if (!ZRNewsArticleNumber(text.substr(0, dash), &lowest)) return false;
  range->lowest = lowest;
  if (dash == std::string_view::npos) {
    range->highest = lowest;
    return true;
  }
  std::string_view rest = text.substr(dash + 1);
  if (rest.empty()) {
    range->highest = openEnd;
    return true;
  }
  int32_t highest = 0;
  if (!ZRNewsArticleNumber(rest, &highest)) return false;
  range->highest = highest;
  return true;
}

bool ZRParseNewsDate(std::string_view argument, int64_t now, ZRNewsSince* since) {
  std::string_view words[4];
  size_t count = 0;
  argument = SkipBlanks(argument);
  while (!argument.empty()) {
    if (count == 4) return false;
    size_t end = argument.find_first_of(" \t");
    words[count++] = argument.substr(0, end);
    argument = end == std::string_view::npos ? std::string_view() : SkipBlanks(argument.substr(end));
  }
  if (count < 2 || count > 3) return false;
  if (count == 3 && (words[2].size() != 3 || strncasecmp(words[2].data(), "GMT", 3) != 0)) return false;
  std::string_view date = words[0];
  std::string_view time = words[1];
  if ((date.size() != 6 && date.size() != 8) || time.size() != 6) return false;
  for (char c : date)
    if (!IsDigit(c)) return false;
  for (char c : time)
    if (!IsDigit(c)) return false;
  // Rebuilt with single blanks from the checked words; with 6 or 8 digits the lenient parser
  // cannot fall back to date 0. *since is filled even when the field checks below return false.
  std::string text(date);
  text += ' ';
  text += time;
  if (count == 3) text += " GMT";
  *since = ZRParseNewsSince(text, now);
  int64_t month = since->date / 100 % 100;
  int64_t day = since->date % 100;
  int64_t hour = since->time / 10000;
  int64_t minute = since->time / 100 % 100;
  int64_t second = since->time % 100;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 61;
}

namespace {

// One wildmat pattern (no commas) against the whole name.
bool MatchPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  // The latest "*" and where in the name its match ends. On a mismatch the star takes one more
  // character: for "a*c" against "abcc" it grows from nothing to "b" to "bc", and then the last
  // "c" fits.
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    bool matched = false;
    size_t next = p + 1;
    if (p < pattern.size() && pattern[p] == '[') {
      size_t q = p + 1;
      bool negate = q < pattern.size() && pattern[q] == '^';
      if (negate) ++q;
      bool in = false;
      bool first = true;
      // first makes a "]" directly after "[" or "[^" a member instead of the end.
      for (; q < pattern.size() && (first || pattern[q] != ']'); first = false) {
        char lo = pattern[q];
        char hi = lo;
        if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
          hi = pattern[q + 2];
          q += 3;
        } else {
          ++q;
        }
        if (name[n] >= lo && name[n] <= hi) in = true;
      }
      if (q < pattern.size()) {  // a closed set
        matched = in != negate;
        next = q + 1;
      } else {
        matched = name[n] == '[';  // an open '[' is itself
      }
    } else if (p < pattern.size()) {
      matched = pattern[p] == '?' || pattern[p] == name[n];
    }
    if (matched) {
      p = next;
      ++n;
      continue;
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool ZRNewsWildmat(std::string_view wildmat, std::string_view name) {
  bool result = false;
  while (true) {
    // Commas split before sets are read, so a set cannot hold one. With "comp.*,!comp.os.*" the
    // name "comp.os.x" sets result to true, then false.
    size_t comma = wildmat.find(',');
    std::string_view pattern = wildmat.substr(0, comma);
    bool negate = !pattern.empty() && pattern[0] == '!';
    if (negate) pattern.remove_prefix(1);
    if (MatchPattern(pattern, name)) result = !negate;
    if (comma == std::string_view::npos) return result;
    wildmat.remove_prefix(comma + 1);
  }
}
