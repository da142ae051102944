// Run-time library: dates and times.
//
// Texts of the current date (log file names, log lines), the Date: line of
// the mails the suite writes, the text forms of points in time, durations and
// times of day that tables and the administration programs show, their
// parsers, the parser of a mail's date line, time-of-day comparisons for
// schedules, and file-time conversions.
//
// Time values, durations and times of day are 64-bit seconds (time values
// since 1970-01-01 UTC). "Now" is zr::sys::Now(), so tests can pin it; local
// time follows TZ. Names of months and weekdays are fixed English, whatever
// the locale. Text results follow ZRRtlText.h (target zeroed over its
// capacity, always terminated, silently cut). Parsers never fail: a text out
// of form gives zero fields (January, Sunday) and whatever the calendar makes
// of them. File-time functions return false when a conversion fails.
// Every function is thread-safe (reentrant calendar functions only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRExport.h"

extern "C" {

// A broken-down time: nine signed 32-bit fields in this order.
struct ZRTm {
  int32_t tm_sec;    // 0-59
  int32_t tm_min;    // 0-59
  int32_t tm_hour;   // 0-23
  int32_t tm_mday;   // 1-31
  int32_t tm_mon;    // 0-11
  int32_t tm_year;   // years since 1900
  int32_t tm_wday;   // 0 = Sunday
  int32_t tm_yday;   // 0-365
  int32_t tm_isdst;  // > 0 summer time, 0 standard time, < 0 unknown
};

// 100-nanosecond intervals since 1601-01-01 UTC, as two halves, low first.
struct ZRFileTime {
  uint32_t low;
  uint32_t high;
};

// --- the current date -----------------------------------------------------------
// 'Mon Mar  5 14:03:09 2007' (local); a capacity below 26 leaves it empty.
ZR_EXPORT char* ZRGetCurrentDate(char* target, size_t capacity);
// "YYYYMMDD" of the local date (daily log names) and of the UTC date.
ZR_EXPORT char* ZRGetDateDayOfYear(char* target, size_t capacity);
ZR_EXPORT char* ZRGetDateDayOfYearUTC(char* target, size_t capacity);

// --- texts from time values and records ---------------------------------------------
// "DD/MM/YYYY hh:mm:ss" of the local time.
ZR_EXPORT char* ZRCnvTimeTToDate(char* target, size_t capacity, int64_t time);
// "DD-Mon-YYYY hh:mm:ss"; a month outside 0-11 leaves its name out.
ZR_EXPORT char* ZRCnvAscTimFromTM(char* target, size_t capacity, const ZRTm* record);
ZR_EXPORT char* ZRCnvAscTimFromTT(char* target, size_t capacity, int64_t time);
// "DDDD hh:mm:ss": whole days, hours 0-23, minutes, seconds.
ZR_EXPORT char* ZRCnvTimeTToDelta(char* target, size_t capacity, int64_t duration);
ZR_EXPORT char* ZRConvertTimeToDuration(int64_t duration, char* target, size_t capacity);
// "hh:mm:ss" with the hours taken modulo 24.
ZR_EXPORT char* ZRCnvTimeTToTime(char* target, size_t capacity, int64_t seconds);

// --- parsers -------------------------------------------------------------------------------
// The time value of a local "DD/MM/YYYY hh:mm:ss"; summer time is decided by
// the zone rules of that date, so the text of ZRCnvTimeTToDate reads back as
// the same instant.
ZR_EXPORT int64_t ZRCnvDateToTimeT(const char* text);
// "DDDD hh:mm:ss" and "hh:mm:ss" back to seconds.
ZR_EXPORT int64_t ZRCnvDeltaToTimeT(const char* text);
// Whether text is a duration ZRCnvDeltaToTimeT reads whole: one to four
// groups of digits separated by blanks, tabs or ':' and nothing else
// ("0001 00:00:00", "90"). Any other text ("abc", "1 day", "") would read
// as some number of seconds the person never typed: editors refuse it as
// no number.
ZR_EXPORT bool ZRIsDeltaText(const char* text);
ZR_EXPORT int64_t ZRCnvTimeToTimeT(const char* text);
// Fills the record from "DD-Mon-YYYY hh:mm:ss"; returns the record.
ZR_EXPORT ZRTm* ZRConvertTextDate(ZRTm* record, const char* text);
// Fills the record from a mail date line ('Mon, 5 Mar 2007 14:03:09 +0100',
// the weekday optional). The zone is not read: the record holds the time as
// written. Two-digit years below 50 are 20xx, others 19xx; three-digit years
// count from 1900.
ZR_EXPORT ZRTm* ZRConvertDate(ZRTm* record, const char* text);
// Replaces the mail date in the buffer by "DD/MM/YYYY hh:mm".
ZR_EXPORT char* ZRCnvTimeToText(char* buffer, size_t capacity);

// --- times of day (hour, minute and second only) --------------------------------------------
ZR_EXPORT void ZRCnvTimeTToTM(ZRTm* record, int64_t seconds);
ZR_EXPORT int ZRCompareTimeTM(const ZRTm* a, const ZRTm* b);
ZR_EXPORT int ZRCompareTimeT(int64_t a, int64_t b);
// -1 before from, 1 after to, else 0 (both bounds included).
ZR_EXPORT int ZRBetweenTimeT(int64_t seconds, int64_t from, int64_t to);
ZR_EXPORT int ZRBetweenTimeTM(const ZRTm* record, int64_t from, int64_t to);
ZR_EXPORT int ZRCompareDateTM(const ZRTm* a, const ZRTm* b);

// --- mail dates --------------------------------------------------------------------------------
// The zone setting: "UTC", "GMT" or "AUTO", each optionally followed by a zone
// name; any other text is used as the zone as it stands; empty means local.
// 'Mon, 5 Mar 2007 14:03:09 +0100' and the like; always with a numeric zone
// unless the setting is a free text.
ZR_EXPORT char* ZREmailDate(char* target, size_t capacity, const char* zone);
// The zone part ZREmailDate appends, beginning with its blank.
ZR_EXPORT char* ZREmailZoneLocation(char* target, size_t capacity, const char* zone);
// " +0000" for UTC/GMT, " +HHMM" of the local offset for AUTO, " <setting>"
// for other texts, empty for an empty setting.
ZR_EXPORT char* ZREmailZone(char* target, size_t capacity, const char* zone);

// --- file times --------------------------------------------------------------------------------
// Local calendar fields of a file time; day of year and summer-time flag keep
// what the caller put there.
ZR_EXPORT bool ZRFileTimeToLocalTime(ZRFileTime fileTime, ZRTm* record);
// The same in UTC.
ZR_EXPORT bool ZRFileTimeToSystemTime(ZRFileTime fileTime, ZRTm* record);
// As ZRFileTimeToLocalTime, with day of year and summer-time flag 0.
ZR_EXPORT bool ZRFileTimeToLocalLOC(ZRFileTime fileTime, ZRTm* record);
// The time value (whole seconds) of a file time.
ZR_EXPORT bool ZRFileTimeToUTC(ZRFileTime fileTime, int64_t* time);
// A local calendar time (year to second) to a file time.
ZR_EXPORT bool ZRLocalToFileTime(const ZRTm* record, ZRFileTime* fileTime);

// --- parse cursors (the text must not be null) -------------------------------------------------
// The first blank, tab or the terminator.
ZR_EXPORT const char* ZRGotoNextSpaceConst(const char* text);
ZR_EXPORT char* ZRGotoNextSpace(char* text);
// The first character that is neither blank nor tab.
ZR_EXPORT const char* ZRGotoNextNonSpaceConst(const char* text);
ZR_EXPORT char* ZRGotoNextNonSpace(char* text);
// The character after the first '-' (or ':'), or the terminator.
ZR_EXPORT const char* ZRGotoAfterDashConst(const char* text);
ZR_EXPORT char* ZRGotoAfterDash(char* text);
ZR_EXPORT const char* ZRGotoAfterColonConst(const char* text);
ZR_EXPORT char* ZRGotoAfterColon(char* text);

}  // extern "C"
