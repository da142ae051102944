// ZRThreadStatSmtp: appends one line of the SMTP program's resource and
// traffic counters (the shared counters of ZRShare) to the daily
// statistics file <installation>/Log/STAT_<program>_<YYYYMMDD>.log once per
// "Statistic Loop" (or as the scheduler's "STATSMTP" rows say), and
// whenever "ZRSmtp - Statistic Event" is set. A new file starts with the
// header line of the 26 column names; every field ends with ";".
//
// The thread is the class library's (ZRThreadStatistics.h); this names the
// columns and binds it to the program's events and setting.
//
// Started once by the service, auto-deleting; ends when the program stops.
// Log lines "STT: ...". A file that cannot be written loses that line. The
// counters are read without a lock (they are statistics).
#pragma once

#include <cstdint>

#include "ZRThreadStatistics.h"

class ZRThreadStatSmtp : public ZRThreadStatistics {
 public:
  static constexpr int kColumns = 26;

  ZRThreadStatSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);

 protected:
  ZREvent& StopEvent() override;
  ZREvent& WakeEvent() override;
  int32_t LoopSeconds() override;
};
