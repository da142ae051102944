// ZRDispatchingRules: the configuration table "Dispatching Rules": the per-
// mailbox dispatching rules.
// Its columns are declared in the catalogue (kZRTableDispatchingRules); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 6), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDispatchingRules : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 6;

  ZRDispatchingRules() : ZRAbstractHandler(kZRTableDispatchingRules) {}
  ~ZRDispatchingRules() override = default;
};
