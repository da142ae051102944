// ZRThreadStatSmtp: appends one line of the SMTP program's resource and
// traffic counters (the shared counters of ZRShare) to the daily
// statistics file <installation>/Log/STAT_<program>_<YYYYMMDD>.log once per
// "Statistic Loop" (or as the scheduler's "STATSMTP" rows say), and
// whenever "ZRSmtp - Statistic Event" is set. A new file starts with the
// header line of the 26 column names; every field ends with ";".
//
// Started once by the service, auto-deleting; ends when the program stops.
// Log lines "STT: ...". A file that cannot be written loses that line. The
// counters are read without a lock (they are statistics).
#pragma once

#include <cstdint>
#include <string>

#include "ZRString.h"
#include "ZRThread.h"

class ZRThreadStatSmtp : public ZRThread {
 public:
  static constexpr int kColumns = 26;

  ZRThreadStatSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadStatSmtp() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  // The file of a day ("YYYYMMDD"), and the two kinds of line (with their
  // line end) at a time.
  static std::string FilePath(const char* day);
  static std::string HeaderLine();
  static std::string DataLine(int64_t now);
  // Appends one line (the header first when the file is new); false when
  // the file cannot be written.
  static bool WriteStatistics(int64_t now);

 private:
  int64_t m_LastRun = 0;
  ZRString m_Name;
  [[maybe_unused]] int m_iIdentifier = 0;
};
