// ZRStatsCounters: the console's read-only table of the shared counters
// (View > Statistics > Counters): one row per counter id 0 to 63, in order,
// with its name (a readable name beside the internal id, ZRStatsNames:
// "SMTP Sessions (SHARE_SMTP_TABLE)"; "NOT KNOWN" for an id that names
// none), current value, total and high-water value.
//
// The table has no file: every Load rebuilds the rows from the shared
// section, read lock-free as the services update it (so a row's numbers may
// be a moment apart); Save writes nothing; it is never registered, saved by
// a service or served by the data server (handler model 1, every operation
// local). Read-only and auto-refresh (the table view reloads it every
// 3000 ms). One instance in the console (Instance), made on first use and
// never destroyed. Thread-safety: the table engine's.
#pragma once

#include "ZRAbstractHandler.h"

class ZRStatsCounters : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRows = 64;

  explicit ZRStatsCounters(const char* name = nullptr);
  ~ZRStatsCounters() override;

  static ZRStatsCounters& Instance();

  bool Load(ZRGenericHandlerContext* context) override;
 protected:
  bool SaveTable(ZRGenericHandlerContext* context, const char* fileName) override;
 public:
  bool LoadFromFile(ZRGenericHandlerContext* context, const char* fileName, const char* application) override;
};
