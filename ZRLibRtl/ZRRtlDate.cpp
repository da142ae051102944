// Dates and times. See ZRRtlDate.h.
#include "ZRRtlDate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "ZRRtlText.h"
#include "ZRSys.h"

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Seconds between 1601-01-01 and 1970-01-01, and file-time ticks a second.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

const char* MonthName(int month) { return month >= 0 && month < 12 ? kMonths[month] : ""; }
const char* WeekdayName(int day) { return day >= 0 && day < 7 ? kWeekdays[day] : ""; }

// The index of the name that is a case-insensitive prefix of the word at the
// cursor, or -1.
int FindName(const char* word, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (strncasecmp(word, names[i], 3) == 0) return i;
  return -1;
}

ZRTm FromTm(const struct tm& t) {
  return ZRTm{t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
              t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
}

bool LocalRecord(int64_t time, struct tm* out) {
  time_t t = static_cast<time_t>(time);
  return localtime_r(&t, out) != nullptr;
}

bool UtcRecord(int64_t time, struct tm* out) {
  time_t t = static_cast<time_t>(time);
  return gmtime_r(&t, out) != nullptr;
}

// atoi at the cursor after skipping what is not a digit.
int NextNumber(const char** cursor) {
  const char* p = ZRSkipNotNum(*cursor);
  int value = atoi(p);
  *cursor = ZRSkipNum(p);
  return value;
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

const char* NextWord(const char* p) { return ZRGotoNextNonSpaceConst(ZRGotoNextSpaceConst(p)); }

// Years since 1900 from a year as written in a mail date line.
int MailYear(const char* p) {
  p = SkipBlanks(p);
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  size_t count = 0;
  while (digits[count] >= '0' && digits[count] <= '9') ++count;
  int year = atoi(p);
  if (count == 2) return year < 50 ? year + 100 : year;
  if (count == 3) return year;
  return year - 1900;
}

// The local offset from UTC of an instant, in minutes east.
long LocalOffsetMinutes(int64_t time) {
  struct tm local {};
  if (!LocalRecord(time, &local)) return 0;
  return local.tm_gmtoff / 60;
}

// The numeric zone " +HHMM" / " -HHMM" of an offset in minutes.
void AppendNumericZone(char* target, size_t capacity, long offset) {
  long magnitude = offset < 0 ? -offset : offset;
  ZRFmtCatSafe(target, capacity, " %c%02ld%02ld", offset < 0 ? '-' : '+', magnitude / 60,
               magnitude % 60);
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Appends the zone part of a mail date for the setting. A mail date carries a
// numeric zone: "UTC" and "GMT" give +0000 with the name as a comment, and an
// empty setting gives the local offset as "AUTO" does. Any other text is the
// administrator's own zone and is used as written.
void AppendZonePart(char* target, size_t capacity, const char* zone, long offset) {
  const char* setting = zone ? zone : "";
  for (const char* name : {"UTC", "GMT"}) {
    if (!StartsWith(setting, name)) continue;
    const char* rest = SkipBlanks(setting + 3);
    ZRFmtCatSafe(target, capacity, " +0000 (%s)", *rest ? rest : name);
    return;
  }
  if (StartsWith(setting, "AUTO")) {
    const char* rest = SkipBlanks(setting + 4);
    AppendNumericZone(target, capacity, offset);
    if (*rest) ZRFmtCatSafe(target, capacity, " (%s)", rest);
    return;
  }
  const char* text = SkipBlanks(setting);
  if (*text)
    ZRFmtCatSafe(target, capacity, " %s", text);
  else
    AppendNumericZone(target, capacity, offset);
}

bool UsesUtc(const char* zone) {
  return zone && (StartsWith(zone, "UTC") || StartsWith(zone, "GMT"));
}

bool Clear(char* target, size_t capacity) {
  if (!target || capacity == 0) return false;
  std::memset(target, 0, capacity);
  return true;
}

// File time ticks to whole seconds since 1970 (rounding towards the past).
bool FileTimeToSeconds(ZRFileTime fileTime, int64_t* seconds) {
  uint64_t ticks = (uint64_t(fileTime.high) << 32) | fileTime.low;
  if (ticks > uint64_t(INT64_MAX)) return false;
  *seconds = int64_t(ticks / kTicksPerSecond) - kFileTimeEpochOffset;
  return true;
}

void SetCalendarFields(ZRTm* record, const struct tm& t) {
  record->tm_sec = t.tm_sec;
  record->tm_min = t.tm_min;
  record->tm_hour = t.tm_hour;
  record->tm_mday = t.tm_mday;
  record->tm_mon = t.tm_mon;
  record->tm_year = t.tm_year;
  record->tm_wday = t.tm_wday;
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

extern "C" {

char* ZRGetCurrentDate(char* target, size_t capacity) {
  if (!Clear(target, capacity) || capacity < 26) return target;
  struct tm t {};
  if (!LocalRecord(zr::sys::Now(), &t)) return target;
  ZRFmtSafe(target, capacity, "%s %s %2d %02d:%02d:%02d %04d", WeekdayName(t.tm_wday),
            MonthName(t.tm_mon), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return target;
}

char* ZRGetDateDayOfYear(char* target, size_t capacity) {
  if (!Clear(target, capacity)) return target;
  struct tm t {};
  if (LocalRecord(zr::sys::Now(), &t))
    ZRFmtSafe(target, capacity, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return target;
}

char* ZRGetDateDayOfYearUTC(char* target, size_t capacity) {
  if (!Clear(target, capacity)) return target;
  struct tm t {};
  if (UtcRecord(zr::sys::Now(), &t))
    ZRFmtSafe(target, capacity, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return target;
}

char* ZRCnvTimeTToDate(char* target, size_t capacity, int64_t time) {
  if (!Clear(target, capacity)) return target;
  struct tm t {};
  if (LocalRecord(time, &t))
    ZRFmtSafe(target, capacity, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
              t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return target;
}

char* ZRCnvAscTimFromTM(char* target, size_t capacity, const ZRTm* record) {
  if (!Clear(target, capacity) || !record) return target;
  ZRFmtSafe(target, capacity, "%02d-%s-%04d %02d:%02d:%02d", record->tm_mday,
            MonthName(record->tm_mon), record->tm_year + 1900, record->tm_hour, record->tm_min,
            record->tm_sec);
  return target;
}

char* ZRCnvAscTimFromTT(char* target, size_t capacity, int64_t time) {
  if (!Clear(target, capacity)) return target;
  struct tm t {};
  if (!LocalRecord(time, &t)) return target;
  ZRTm record = FromTm(t);
  return ZRCnvAscTimFromTM(target, capacity, &record);
}

char* ZRCnvTimeTToDelta(char* target, size_t capacity, int64_t duration) {
  if (!Clear(target, capacity)) return target;
  ZRFmtSafe(target, capacity, "%04lld %02lld:%02lld:%02lld", (long long)(duration / 86400),
            (long long)(duration / 3600 % 24), (long long)(duration / 60 % 60),
            (long long)(duration % 60));
  return target;
}

char* ZRConvertTimeToDuration(int64_t duration, char* target, size_t capacity) {
  return ZRCnvTimeTToDelta(target, capacity, duration);
}

char* ZRCnvTimeTToTime(char* target, size_t capacity, int64_t seconds) {
  if (!Clear(target, capacity)) return target;
  ZRFmtSafe(target, capacity, "%02lld:%02lld:%02lld", (long long)(seconds / 3600 % 24),
            (long long)(seconds / 60 % 60), (long long)(seconds % 60));
  return target;
}

int64_t ZRCnvDateToTimeT(const char* text) {
  struct tm t {};
  const char* p = text ? text : "";
  t.tm_mday = NextNumber(&p);
  t.tm_mon = NextNumber(&p) - 1;
  t.tm_year = NextNumber(&p) - 1900;
  t.tm_hour = NextNumber(&p);
  t.tm_min = NextNumber(&p);
  t.tm_sec = NextNumber(&p);
  // Let the zone rules of that date decide summer time: a fixed "standard
  // time" would move every summer date an hour on each edit.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

int64_t ZRCnvDeltaToTimeT(const char* text) {
  const char* p = text ? text : "";
  int64_t d = NextNumber(&p);
  int64_t h = NextNumber(&p);
  int64_t m = NextNumber(&p);
  int64_t s = NextNumber(&p);
  return ((d * 24 + h) * 60 + m) * 60 + s;
}

bool ZRIsDeltaText(const char* text) {
  if (!text) return false;
  int groups = 0;
  bool inDigits = false;
  for (const char* p = text; *p; ++p) {
    bool digit = *p >= '0' && *p <= '9';
    if (!digit && *p != ' ' && *p != '\t' && *p != ':') return false;
    if (digit && !inDigits) ++groups;
    inDigits = digit;
  }
  return groups >= 1 && groups <= 4;
}

int64_t ZRCnvTimeToTimeT(const char* text) {
  const char* p = text ? text : "";
  int64_t h = NextNumber(&p);
  int64_t m = NextNumber(&p);
  int64_t s = NextNumber(&p);
  return (h * 60 + m) * 60 + s;
}

ZRTm* ZRConvertTextDate(ZRTm* record, const char* text) {
  if (!record) return record;
  *record = ZRTm{};
  if (!text) return record;
  const char* p = SkipBlanks(text);
  record->tm_mday = atoi(p);
  p = ZRGotoAfterDashConst(p);
  int month = FindName(p, kMonths, 12);
  record->tm_mon = month < 0 ? 0 : month;
  p = ZRGotoAfterDashConst(p);
  record->tm_year = atoi(p) - 1900;
  p = NextWord(p);
  record->tm_hour = atoi(p);
  p = ZRGotoAfterColonConst(p);
  record->tm_min = atoi(p);
  p = ZRGotoAfterColonConst(p);
  record->tm_sec = atoi(p);
  return record;
}

ZRTm* ZRConvertDate(ZRTm* record, const char* text) {
  if (!record) return record;
  *record = ZRTm{};
  if (!text) return record;
  const char* p = SkipBlanks(text);
  int weekday = FindName(p, kWeekdays, 7);
  if (weekday >= 0) {
    record->tm_wday = weekday;
    p = NextWord(p);
  }
  record->tm_mday = atoi(p);
  p = NextWord(p);
  int month = FindName(p, kMonths, 12);
  record->tm_mon = month < 0 ? 0 : month;
  p = NextWord(p);
  record->tm_year = MailYear(p);
  p = NextWord(p);
  record->tm_hour = atoi(p);
  p = ZRGotoAfterColonConst(p);
  record->tm_min = atoi(p);
  p = ZRGotoAfterColonConst(p);
  record->tm_sec = atoi(p);
  return record;
}

char* ZRCnvTimeToText(char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return buffer;
  ZRTm r;
  ZRConvertDate(&r, buffer);
  ZRFmtSafe(buffer, capacity, "%02d/%02d/%04d %02d:%02d", r.tm_mday, r.tm_mon + 1,
            r.tm_year + 1900, r.tm_hour, r.tm_min);
  return buffer;
}

void ZRCnvTimeTToTM(ZRTm* record, int64_t seconds) {
  if (!record) return;
  *record = ZRTm{};
  record->tm_sec = int32_t(seconds % 60);
  record->tm_min = int32_t(seconds / 60 % 60);
  record->tm_hour = int32_t(seconds / 3600 % 24);
}

int ZRCompareTimeTM(const ZRTm* a, const ZRTm* b) {
  if (a->tm_hour != b->tm_hour) return Sign(a->tm_hour, b->tm_hour);
  if (a->tm_min != b->tm_min) return Sign(a->tm_min, b->tm_min);
  return Sign(a->tm_sec, b->tm_sec);
}

int ZRCompareTimeT(int64_t a, int64_t b) {
  ZRTm ra, rb;
  ZRCnvTimeTToTM(&ra, a);
  ZRCnvTimeTToTM(&rb, b);
  return ZRCompareTimeTM(&ra, &rb);
}

int ZRBetweenTimeTM(const ZRTm* record, int64_t from, int64_t to) {
  ZRTm rf, rt;
  ZRCnvTimeTToTM(&rf, from);
  ZRCnvTimeTToTM(&rt, to);
  if (ZRCompareTimeTM(record, &rf) < 0) return -1;
  if (ZRCompareTimeTM(record, &rt) > 0) return 1;
  return 0;
}

int ZRBetweenTimeT(int64_t seconds, int64_t from, int64_t to) {
  ZRTm r;
  ZRCnvTimeTToTM(&r, seconds);
  return ZRBetweenTimeTM(&r, from, to);
}

int ZRCompareDateTM(const ZRTm* a, const ZRTm* b) {
  if (a->tm_year != b->tm_year) return Sign(a->tm_year, b->tm_year);
  if (a->tm_mon != b->tm_mon) return Sign(a->tm_mon, b->tm_mon);
  if (a->tm_mday != b->tm_mday) return Sign(a->tm_mday, b->tm_mday);
  return ZRCompareTimeTM(a, b);
}

char* ZREmailDate(char* target, size_t capacity, const char* zone) {
  if (!Clear(target, capacity)) return target;
  int64_t now = zr::sys::Now();
  struct tm t {};
  bool ok = UsesUtc(zone) ? UtcRecord(now, &t) : LocalRecord(now, &t);
  if (!ok) return target;
  ZRFmtSafe(target, capacity, "%s, %d %s %04d %02d:%02d:%02d", WeekdayName(t.tm_wday), t.tm_mday,
            MonthName(t.tm_mon), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  AppendZonePart(target, capacity, zone, LocalOffsetMinutes(now));
  return target;
}

char* ZREmailZoneLocation(char* target, size_t capacity, const char* zone) {
  if (!Clear(target, capacity)) return target;
  AppendZonePart(target, capacity, zone, LocalOffsetMinutes(zr::sys::Now()));
  return target;
}

char* ZREmailZone(char* target, size_t capacity, const char* zone) {
  if (!Clear(target, capacity) || !zone) return target;
  if (UsesUtc(zone)) {
    ZRCpySafe(target, " +0000", capacity);
  } else if (StartsWith(zone, "AUTO")) {
    AppendNumericZone(target, capacity, LocalOffsetMinutes(zr::sys::Now()));
  } else {
    const char* text = SkipBlanks(zone);
    if (*text) ZRFmtSafe(target, capacity, " %s", text);
  }
  return target;
}

bool ZRFileTimeToLocalTime(ZRFileTime fileTime, ZRTm* record) {
  int64_t seconds;
  struct tm t {};
  if (!record || !FileTimeToSeconds(fileTime, &seconds) || !LocalRecord(seconds, &t)) return false;
  SetCalendarFields(record, t);
  return true;
}

bool ZRFileTimeToSystemTime(ZRFileTime fileTime, ZRTm* record) {
  int64_t seconds;
  struct tm t {};
  if (!record || !FileTimeToSeconds(fileTime, &seconds) || !UtcRecord(seconds, &t)) return false;
  SetCalendarFields(record, t);
  return true;
}

bool ZRFileTimeToLocalLOC(ZRFileTime fileTime, ZRTm* record) {
  ZRTm local{};
  if (!record || !ZRFileTimeToLocalTime(fileTime, &local)) return false;
  *record = local;
  return true;
}

bool ZRFileTimeToUTC(ZRFileTime fileTime, int64_t* time) {
  int64_t seconds;
  struct tm t {};
  if (!time || !FileTimeToSeconds(fileTime, &seconds) || !LocalRecord(seconds, &t)) return false;
  // The local record carries the summer-time flag of its own instant, so the
  // way back gives that instant even in the repeated hour of autumn.
  *time = static_cast<int64_t>(mktime(&t));
  return true;
}

bool ZRLocalToFileTime(const ZRTm* record, ZRFileTime* fileTime) {
  if (!record || !fileTime) return false;
  struct tm t {};
  t.tm_year = record->tm_year;
  t.tm_mon = record->tm_mon;
  t.tm_mday = record->tm_mday;
  t.tm_hour = record->tm_hour;
  t.tm_min = record->tm_min;
  t.tm_sec = record->tm_sec;
  t.tm_isdst = -1;
  errno = 0;
  time_t seconds = mktime(&t);
  if (seconds == time_t(-1) && errno != 0) return false;
  int64_t ticks = (int64_t(seconds) + kFileTimeEpochOffset) * kTicksPerSecond;
  if (ticks < 0) return false;
  fileTime->low = uint32_t(uint64_t(ticks));
  fileTime->high = uint32_t(uint64_t(ticks) >> 32);
  return true;
}

const char* ZRGotoNextSpaceConst(const char* text) {
  while (*text && *text != ' ' && *text != '\t') ++text;
  return text;
}
char* ZRGotoNextSpace(char* text) { return const_cast<char*>(ZRGotoNextSpaceConst(text)); }

const char* ZRGotoNextNonSpaceConst(const char* text) { return SkipBlanks(text); }
char* ZRGotoNextNonSpace(char* text) { return const_cast<char*>(SkipBlanks(text)); }

const char* ZRGotoAfterDashConst(const char* text) {
  const char* p = std::strchr(text, '-');
  return p ? p + 1 : text + std::strlen(text);
}
char* ZRGotoAfterDash(char* text) { return const_cast<char*>(ZRGotoAfterDashConst(text)); }

const char* ZRGotoAfterColonConst(const char* text) {
  const char* p = std::strchr(text, ':');
  return p ? p + 1 : text + std::strlen(text);
}
char* ZRGotoAfterColon(char* text) { return const_cast<char*>(ZRGotoAfterColonConst(text)); }

}  // extern "C"
