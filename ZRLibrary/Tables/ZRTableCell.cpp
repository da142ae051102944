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
  if (text.empty()) return "";
  const char* why = "is not a duration (a number of days up to 99999, or days hh:mm:ss with hours below 24, "
                    "minutes and seconds below 60)";
  if (!ZRIsDeltaText(std::string(text).c_str())) return why;
  // The groups of digits in the order the duration reads them: days,
  // hours, minutes, seconds. Each is kept as typed or refused: a value past
  // its unit would be folded into another duration, a long one would wrap.
  const int64_t most[] = {kMaxDurationDays, 23, 59, 59};
  int group = -1;
  int64_t value = 0;
  bool inDigits = false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    if (digit && !inDigits) {
      ++group;
      value = 0;
    }
    inDigits = digit;
    if (!digit) continue;
    value = value * 10 + (c - '0');
    if (group > 3 || value > most[group]) return why;
  }
  return "";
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
