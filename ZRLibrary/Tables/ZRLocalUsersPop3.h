// ZRLocalUsersPop3: the configuration table "Local Pop3 Users": the mailbox
// accounts with their (enciphered) passwords.
// Its columns are declared in the catalogue (kZRTableLocalUsersPop3); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 22), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRLocalUsersPop3 : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 22;

  ZRLocalUsersPop3() : ZRAbstractHandler(kZRTableLocalUsersPop3) {}
  ~ZRLocalUsersPop3() override = default;
};
