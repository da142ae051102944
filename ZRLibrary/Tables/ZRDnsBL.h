// ZRDnsBL: the configuration table "DNS Black List": the DNS block lists a
// client address is checked against.
// Its columns are declared in the catalogue (kZRTableDnsBL); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 8), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDnsBL : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 8;

  ZRDnsBL() : ZRAbstractHandler(kZRTableDnsBL) {}
  ~ZRDnsBL() override = default;
};
