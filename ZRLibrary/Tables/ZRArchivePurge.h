// ZRArchivePurge: the configuration table "Archive And Purge": the archive-
// and-purge rows the cleaner threads run.
// Its columns are declared in the catalogue (kZRTableArchivePurge); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 2), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRArchivePurge : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 2;

  ZRArchivePurge() : ZRAbstractHandler(kZRTableArchivePurge) {}
  ~ZRArchivePurge() override = default;
};
