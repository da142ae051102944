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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ZRShare.h"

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

  // The columns every program's line has for its family of resource
  // counters (ZR_SHARE_FAMILY_...): nine before its session counters, four
  // after them, and the two socket figures after its maximums and totals.
  static constexpr std::array<Column, 9> ResourceColumns(int32_t family) {
    return {{{"Events;", family + ZR_SHARE_KIND_EVENT, Value::kCurrent},
             {"Mutex;", family + ZR_SHARE_KIND_MUTEX, Value::kCurrent},
             {"Semaphores;", family + ZR_SHARE_KIND_SEMA, Value::kCurrent},
             {"Files;", family + ZR_SHARE_KIND_FILE, Value::kCurrent},
             {"Threads;", family + ZR_SHARE_KIND_THREAD, Value::kCurrent},
             {"Basic Threads;", family + ZR_SHARE_KIND_BASTHREAD, Value::kCurrent},
             {"Socket Accept;", family + ZR_SHARE_KIND_ACCEPT, Value::kCurrent},
             {"Socket Connect;", family + ZR_SHARE_KIND_CONNECT, Value::kCurrent},
             {"Socket;", family + ZR_SHARE_KIND_SOCKET, Value::kCurrent}}};
  }
  static constexpr std::array<Column, 4> ThreadColumns(int32_t family) {
    return {{{"Thread Manager;", family + ZR_SHARE_KIND_MANAGER, Value::kCurrent},
             {"Thread Managed;", family + ZR_SHARE_KIND_MANAGED, Value::kCurrent},
             {"Directory;", family + ZR_SHARE_KIND_DIRECT, Value::kCurrent},
             {"Critical Sections;", family + ZR_SHARE_KIND_SECTION, Value::kCurrent}}};
  }
  static constexpr std::array<Column, 2> SocketFigures(int32_t family) {
    return {{{"Socket Maximum;", family + ZR_SHARE_KIND_CONNECT, Value::kMaximum},
             {"Socket Total;", family + ZR_SHARE_KIND_CONNECT, Value::kTotal}}};
  }
  // The parts of a program's table, one after the other.
  template <size_t... N>
  static constexpr std::array<Column, (N + ...)> Join(const std::array<Column, N>&... parts) {
    std::array<Column, (N + ...)> out{};
    size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
    return out;
  }

  // The file of a day ("YYYYMMDD") for the running program.
  static std::string FilePath(const char* day);
  // The two kinds of line, with their line end.
  static std::string HeaderLine(std::span<const Column> columns);
  static std::string DataLine(std::span<const Column> columns, int64_t now);
  // Appends one line for the time now to the file of today (the header
  // first when the file is new); false when the file cannot be written.
  static bool Write(std::span<const Column> columns, int64_t now);
};
