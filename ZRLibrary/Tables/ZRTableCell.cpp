// The rule of what a table cell may hold (see ZRTableCell.h).
#include "ZRTableCell.h"

#include "ZRRtlDate.h"
#include "ZRTableKey.h"

ZRTableCell::Fault ZRTableCell::Check(std::string_view text, bool startsLine) {
  if (text.find('|') != std::string_view::npos) return Fault::kSeparator;
  if (text.find_first_of("\r\n") != std::string_view::npos) return Fault::kLineBreak;
  if (startsLine && !text.empty() && (text.front() == ' ' || text.front() == '\t')) return Fault::kLeadingBlank;
  return Fault::kNone;
}

std::string ZRTableCell::Refusal(std::string_view column, std::string_view text, std::string_view why) {
  return "Column '" + std::string(column) + "': '" + ZRTableKey::Shown(text) + "' " + std::string(why);
}

std::string ZRTableCell::Refusal(std::string_view column, std::string_view text, Fault fault) {
  if (fault == Fault::kNone) return {};
  return Refusal(column, text, Why(fault));
}

const char* ZRTableCell::DurationWhy(std::string_view text) {
  if (text.empty() || ZRIsDeltaText(std::string(text).c_str())) return "";
  return "is not a duration (a number of days, or days hh:mm:ss)";
}

const char* ZRTableCell::Why(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "";
    case Fault::kSeparator: return "holds '|', which separates the cells of the table file";
    case Fault::kLineBreak: return "holds a line break, which ends a row of the table file";
    case Fault::kLeadingBlank: return "begins with a blank, which the table file drops at the start of a row";
  }
  return "";
}
