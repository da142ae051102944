// ZRFriendKeywords: the configuration table "Friend Keywords": the friend
// keywords, which exempt a message from the spam checks.
// Its columns are declared in the catalogue (kZRTableFriendKeywords); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 11), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRFriendKeywords : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 11;

  ZRFriendKeywords() : ZRAbstractHandler(kZRTableFriendKeywords) {}
  ~ZRFriendKeywords() override = default;
};
