// ZRScheduler: the configuration table "Scheduler": daily time windows,
// repeat periods and maximum durations of the services' background
// treatments (CLEANPOP3, MAILER, DISPATCHER, ...). Its columns are declared
// in the catalogue (kZRTableScheduler): the treatment's name, then Start
// Time and End Time (seconds after local midnight), Repeat Every and
// Duration (seconds).
//
// A treatment without a row is never restricted. A treatment may have
// several rows (windows); the first row, in table order, that decides
// wins. A window's end before its start, or at 86400 or later, is read as
// 86399 (a window never crosses midnight); both bounds belong to the
// window, compared with the local time of day of zr::sys::Now() by hour,
// minute and second.
//
// - CheckTreatment: may a pass that began at runStart run (go on) now? A
//   row allows it when its window is not empty (start before end), holds
//   the time of day, and the pass has run less than Duration (1800 when 0
//   or less).
// - GetSecondsToNextRun: seconds to wait after a pass that began at
//   lastRun: from the first row with a Repeat Every above 0 whose window
//   holds the time of day (or that has no window: start not before end),
//   lastRun + repeat - now; when that is under 60 s, the repeat itself
//   (rows whose repeat is under 60 s then do not decide). defaultWait, in
//   the caller's own unit, when no row decides.
//
// One object per program (ZRTableRegistry, row 30), built on first use.
// Thread-safe; the rows are read under the table's shared lock.
#pragma once

#include <cstdint>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRScheduler : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 30;
  static constexpr int32_t kColumnTreatment = 0;
  static constexpr int32_t kColumnStart = 1;
  static constexpr int32_t kColumnEnd = 2;
  static constexpr int32_t kColumnRepeat = 3;
  static constexpr int32_t kColumnDuration = 4;

  ZRScheduler() : ZRAbstractHandler(kZRTableScheduler) {}
  ~ZRScheduler() override = default;

  bool CheckTreatment(const char* name, int64_t runStart);
  int32_t GetSecondsToNextRun(const char* name, int64_t lastRun, int32_t defaultWait);
};
