// ZRCheckSettingValue: whether a value typed for a setting or a table cell
// fits its type and its range, the one check under the settings catalogue
// (ZRSettingsCatalogue::CheckValue, Refusal) and the table engine's number
// cells (ZRGenericHandler::CellRefusal): "" when it does, else why not ("is
// not a whole number", "is below 86400", "is too large", ...).
//
// The stored form is checked: int and long a decimal integer of 32 bits,
// unsigned and ulong one without sign of 32 bits, float and double a
// decimal number, delta and time whole seconds (64 bits); every other type
// any text. A range is checked when values reads as one: "A to B", "at
// least A", or a list "A or B" / "A, B or C" of integers.
//
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

std::string ZRCheckSettingValue(std::string_view type, std::string_view values, std::string_view value);
