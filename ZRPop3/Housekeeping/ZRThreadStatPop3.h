// ZRThreadStatPop3: appends one line of the mail-access program's resource
// and traffic counters (the shared counters of ZRShare: the program's own
// family, the POP3, IMAP, HTTP and news sessions) to the daily statistics
// file <installation>/Log/STAT_<program>_<YYYYMMDD>.log (ZRStatisticsFile)
// once per "Statistic Loop" (or as the scheduler's "STATPOP3" rows say),
// and whenever "ZRPop3 - Statistic Event" is set. A new file starts with
// the header line of the 28 column names; every field ends with ";".
//
// The thread is the class library's (ZRThreadStatistics.h); this names the
// columns and binds it to the program's events and setting.
//
// Started once by the service, auto-deleting; ends when the program stops.
// Log lines "STT: ...". A file that cannot be written loses that line.
#pragma once

#include <cstdint>

#include "ZRThreadStatistics.h"

class ZRThreadStatPop3 : public ZRThreadStatistics {
 public:
  static constexpr int kColumns = 28;

  ZRThreadStatPop3(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);

 protected:
  ZREvent& StopEvent() override;
  ZREvent& WakeEvent() override;
  int32_t LoopSeconds() override;
};
