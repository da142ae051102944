// The argument grammars of the NNTP reading commands (see ZRNewsRange.h).
#include "ZRNewsRange.h"

#include <ctime>
#include <strings.h>

namespace {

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
  if (count > 18 || value > INT32_MAX) value = INT32_MAX;
  return int32_t(negative ? -value : value);
}

ZRNewsRange ZRParseNewsRange(std::string_view text, int32_t openEnd) {
  ZRNewsRange range;
  range.lowest = ZRNewsNumber(text);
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
    int64_t year = Broken(now, since.gmt).tm_year + 1900;
    int64_t century = year / 100 * 100;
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

bool ZRNewsIsAfter(int64_t moment, const ZRNewsSince& since) {
  struct tm at = Broken(moment, since.gmt);
  int64_t date = int64_t(at.tm_year + 1900) * 10000 + (at.tm_mon + 1) * 100 + at.tm_mday;
  int64_t time = at.tm_hour * 10000 + at.tm_min * 100 + at.tm_sec;
  return date > since.date || (date == since.date && time > since.time);
}
