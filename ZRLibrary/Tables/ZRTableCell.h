// ZRTableCell: what a cell of a configuration table may hold, beside the
// key rule (ZRTableKey): text that the table file keeps as it stands. A
// line of the file is one row and '|' ends each cell, so a cell holding
// '|' or a line break would come back as other cells or other rows (a key
// "|alice" read back as "alice", a second row of a name that exists). The
// first cell of a line also loses the blanks and tabs it begins with,
// unless its column keeps them (the keyword tables, whose lines keep
// them). Such a cell is refused, never changed into another text: the
// table engine asks Check at every add and every change of a cell
// (ZRGenericHandler::CellRefusal says why), so every writer refuses alike.
//
// A refusal names the column and the value ("Column 'Username': '|alice'
// holds '|', which separates the cells of the table file"); every
// sentence of a refused cell takes that shape (Refusal).
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ZRSettingsValueCheck.h"

class ZRTableCell {
 public:
  enum class Fault {
    kNone,
    kSeparator,     // '|'
    kLineBreak,     // CR or LF
    kLeadingBlank,  // a blank or tab first, in a cell whose line loses them
  };

  // What the table file could not keep of text. startsLine: the cell is
  // the first of its line and its column does not keep leading blanks.
  static Fault Check(std::string_view text, bool startsLine);
  // The sentence of a refused cell: "Column '<column>': '<value>' <why>",
  // the value in printable characters (ZRTableKey::Shown).
  static std::string Refusal(std::string_view column, std::string_view text, std::string_view why);
  // The same for a fault of Check ("" for kNone).
  static std::string Refusal(std::string_view column, std::string_view text, Fault fault);
  // Why of a fault, as the sentences say it ("holds '|', which separates
  // the cells of the table file"; "" for kNone).
  static const char* Why(Fault fault);
  // Why a text typed into a duration column is refused ("" when it is a
  // duration, ZRIsDeltaText, with days up to kMaxDurationDays, hours below
  // 24, minutes and seconds below 60, or empty: no time): it would be
  // stored as a number of seconds nobody typed. The table engine asks it
  // of every writer (ZRGenericHandler::CellRefusal).
  static const char* DurationWhy(std::string_view text);
  // The longest duration a cell takes, in days: a setting's (ZRSettingsValueCheck.h).
  static constexpr int64_t kMaxDurationDays = kZRMaxDurationDays;
};
