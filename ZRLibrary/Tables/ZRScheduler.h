// ZRScheduler: the configuration table "Scheduler": the time windows, repeat
// periods and durations of the background treatments.
// Its columns are declared in the catalogue (kZRTableScheduler); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 30), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRScheduler : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 30;

  ZRScheduler() : ZRAbstractHandler(kZRTableScheduler) {}
  ~ZRScheduler() override = default;
};
