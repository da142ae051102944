// ZRInternicRanges: the configuration table "Internic Ranges": the IP ranges
// learnt from whois answers, with the action each range carries.
// Its columns are declared in the catalogue (kZRTableInternicRanges); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 20), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRInternicRanges : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 20;

  ZRInternicRanges() : ZRAbstractHandler(kZRTableInternicRanges) {}
  ~ZRInternicRanges() override = default;
};
