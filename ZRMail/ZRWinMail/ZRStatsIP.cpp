// The shared address tables as a table (see ZRStatsIP.h).
#include "ZRStatsIP.h"

#include <cstring>
#include <string>

#include "ZRGuiSettingsKeys.h"
#include "ZRShare.h"
#include "ZRStatsNames.h"

ZRStatsIP::ZRStatsIP(const char* name) : ZRAbstractHandler(1, kMaxRows, kZRGuiIPStatisticsList.columns, kMaxRows * 2) {
  SetColumn(0, "Protocol", 300, "Protocol");
  SetColumn(1, "IP Address", 360, "IP Address");
  SetColumnType(1, ZRGenericHandler::kTypeIPv4);
  SetName(name ? name : kZRGuiIPStatisticsList.name);
  SetReadOnly(true);
  SetAutoRefresh(true);
}

ZRStatsIP::~ZRStatsIP() = default;

ZRStatsIP& ZRStatsIP::Instance() {
  static ZRStatsIP* table = new ZRStatsIP;
  return *table;
}

bool ZRStatsIP::Load(ZRGenericHandlerContext* context) {
  FreeRows(context);
  InitRows(context, 0);
  for (int32_t table = 0; table < ZR_SHARE_TABLES; ++table) {
    std::string name = ZRStatsProtocolName(table);
    const char* protocol = name.c_str();
    Add(context, {protocol, "----"}, false);
    int32_t used = ZRShareGetIpsCount(table);
    if (used > ZR_SHARE_SLOTS) used = ZR_SHARE_SLOTS;
    for (int32_t slot = 0; slot < used; ++slot) {
      // The slot may change while it is read: its text is taken within its
      // own bytes, never past them.
      const char* text = ZRShareGetIp(table, slot);
      std::string address(text, strnlen(text, ZR_SHARE_ITEM_SIZE - 1));
      if (!address.empty()) Add(context, {protocol, address.c_str()}, false);
    }
  }
  SetModified(false);
  SetLoadedOnce(true);
  return true;
}

bool ZRStatsIP::LoadFromFile(ZRGenericHandlerContext* context, const char*, const char*) { return Load(context); }

bool ZRStatsIP::SaveTable(ZRGenericHandlerContext*, const char* fileName) {
  if (fileName) SetFilePath(fileName);
  SetModified(false);
  return true;
}
