// ZRThreadStatPop3: appends one line of the mail-access program's resource
// and traffic counters (the shared counters of ZRShare: the program's own
// family, the POP3, IMAP, HTTP and news sessions) to the daily statistics
// file <installation>/Log/STAT_<program>_<YYYYMMDD>.log (ZRStatisticsFile)
// once per "Statistic Loop" (or as the scheduler's "STATPOP3" rows say),
// and whenever "ZRPop3 - Statistic Event" is set. A new file starts with
// the header line of the 28 column names; every field ends with ";".
//
// Started once by the service, auto-deleting; ends when the program stops.
// Log lines "STT: ...". A file that cannot be written loses that line.
#pragma once

#include <cstdint>
#include <string>

#include "ZRString.h"
#include "ZRThread.h"

class ZRThreadStatPop3 : public ZRThread {
 public:
  static constexpr int kColumns = 28;

  ZRThreadStatPop3(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadStatPop3() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  static std::string HeaderLine();
  static std::string DataLine(int64_t now);
  // Appends one line (the header first when the file is new).
  static bool WriteStatistics(int64_t now);

 private:
  int64_t m_LastRun = 0;
  ZRString m_Name;
  [[maybe_unused]] int m_iIdentifier = 0;
};
