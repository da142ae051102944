// ZRSmtpServer: the configuration table "Smtp Servers": the cache of each
// domain's mail exchangers.
// Its columns are declared in the catalogue (kZRTableSmtpServer); its own
// operations build on the engine's.
//
// One object per program (ZRTableRegistry, row 32), built on first use.
// Thread-safety and failures are the engine's (ZRGenericHandler.h).
#pragma once

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRSmtpServer : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 32;

  ZRSmtpServer() : ZRAbstractHandler(kZRTableSmtpServer) {}
  ~ZRSmtpServer() override = default;
};
