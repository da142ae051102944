// ZRStatsIP: the console's read-only table of the shared address tables
// (View > Statistics > Addresses): for each protocol table 0 to 15 a
// heading row (the table's name, a readable name beside the internal id as
// ZRStatsNames gives it, and "----"), then one row per occupied slot in
// slot order (the table's name, the peer's address).
//
// Like ZRStatsCounters: no file, every Load reads the shared section
// lock-free (a slot taken or freed meanwhile may be missed or appear; a
// slot's text is copied within its 32 bytes), Save writes nothing, handler
// model 1, read-only and auto-refresh, one instance (Instance).
#pragma once

#include "ZRAbstractHandler.h"

class ZRStatsIP : public ZRAbstractHandler {
 public:
  static constexpr int32_t kMaxRows = 131072;

  explicit ZRStatsIP(const char* name = nullptr);
  ~ZRStatsIP() override;

  static ZRStatsIP& Instance();

  bool Load(ZRGenericHandlerContext* context) override;
 protected:
  bool SaveTable(ZRGenericHandlerContext* context, const char* fileName) override;
 public:
  bool LoadFromFile(ZRGenericHandlerContext* context, const char* fileName, const char* application) override;
};
