// ZRCheckSettingValue: whether a value typed for a setting or a table cell
// fits its type and its range, the one check under the settings catalogue
// (ZRSettingsCatalogue::CheckValue, Refusal) and the table engine's number
// cells (ZRGenericHandler::CellRefusal): "" when it does, else why not ("is
// not a whole number", "is below 86400", "is too large", ...).
//
// The stored form is checked: a whole type takes a decimal integer typed
// whole (an optional sign and digits, nothing else: no blank, separator or
// trailing text) within its type's range, the refusal naming the key's
// range or the type's ("is outside -2147483648 to 2147483647", "is not a
// whole number (1 to 96)"): int and long 32 bits, unsigned and ulong 0
// to 4294967295, delta (a duration in seconds) 0 to kZRMaxDurationSeconds,
// time 64 bits; float and double a decimal number; every other type any
// text. A range is checked when values reads as one: "A to B" (a unit word
// may follow), "at least A", or a list "A or B" / "A, B or C" of integers.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The longest duration a setting or a table cell holds: 99999 days, and
// hours, minutes and seconds within their units (as "days hh:mm:ss" shows
// it).
constexpr int64_t kZRMaxDurationDays = 99999;
constexpr int64_t kZRMaxDurationSeconds = kZRMaxDurationDays * 86400 + 86399;

std::string ZRCheckSettingValue(std::string_view type, std::string_view values, std::string_view value);
