// ZRDistList: the configuration table "Distribution List": the distribution
// lists and aliases.
// Its columns are declared in the catalogue (kZRTableDistList); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 7), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDistList : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 7;

  ZRDistList() : ZRAbstractHandler(kZRTableDistList) {}
  ~ZRDistList() override = default;
};
