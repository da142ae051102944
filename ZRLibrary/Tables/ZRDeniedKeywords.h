// ZRDeniedKeywords: the configuration table "Denied Keyword": the denied
// keywords, each with its match mode, which mark a message as spam.
// Its columns are declared in the catalogue (kZRTableDeniedKeywords); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 5), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDeniedKeywords : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 5;

  ZRDeniedKeywords() : ZRAbstractHandler(kZRTableDeniedKeywords) {}
  ~ZRDeniedKeywords() override = default;
};
