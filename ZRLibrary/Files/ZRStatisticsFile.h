// ZRStatisticsFile: the daily statistics file of a service program,
// <installation>/Log/STAT_<program>_<YYYYMMDD>.log, to which its statistics
// thread appends one line of resource and traffic counters (the shared
// counters of ZRShare) per pass. A new file starts with the header line of
// the column names; every field, the last included, ends with ";"; the
// first column is the local date and time of the pass ("dd/mm/yyyy
// hh:mm:ss"). What each program writes is its own table of columns (a
// header text and the counter value behind it): the writing is shared.
//
// No state; any thread. A file that cannot be written loses that line
// (false). The counters are read without a lock (they are statistics).
#pragma once

#include <cstdint>
#include <span>
#include <string>

class ZRStatisticsFile {
 public:
  enum class Value { kCurrent, kMaximum, kTotal };

  // One column after the date: its header text (with its ";") and the
  // counter value behind it.
  struct Column {
    const char* header;
    int32_t counter;
    Value value;
  };

  // The file of a day ("YYYYMMDD") for the running program.
  static std::string FilePath(const char* day);
  // The two kinds of line, with their line end.
  static std::string HeaderLine(std::span<const Column> columns);
  static std::string DataLine(std::span<const Column> columns, int64_t now);
  // Appends one line for the time now to the file of today (the header
  // first when the file is new); false when the file cannot be written.
  static bool Write(std::span<const Column> columns, int64_t now);
};
