// The shared counters as a table (see ZRStatsCounters.h).
#include "ZRStatsCounters.h"

#include <string>

#include "ZRGuiSettingsKeys.h"
#include "ZRShare.h"
#include "ZRStatsNames.h"

namespace {

constexpr int32_t kLong = 0x40;

}  // namespace

ZRStatsCounters::ZRStatsCounters(const char* name) : ZRAbstractHandler(1, kRows, kZRGuiCountersStatisticsList.columns, kMaxRows) {
  SetColumn(0, "Type", 400, "Type");
  SetColumn(1, "Counter", 92, "Counter");
  SetColumn(2, "Total", 92, "Total");
  SetColumn(3, "Maximum", 92, "Maximum");
  for (int32_t column = 1; column < 4; ++column) SetColumnType(column, kLong);
  SetName(name ? name : kZRGuiCountersStatisticsList.name);
  SetReadOnly(true);
  SetAutoRefresh(true);
}

ZRStatsCounters::~ZRStatsCounters() = default;

ZRStatsCounters& ZRStatsCounters::Instance() {
  static ZRStatsCounters* table = new ZRStatsCounters;
  return *table;
}

bool ZRStatsCounters::Load(ZRGenericHandlerContext* context) {
  FreeRows(context);
  InitRows(context, 0);
  for (int32_t id = 0; id < kRows; ++id) {
    std::string current = std::to_string(ZRShareGetCounter(id));
    std::string total = std::to_string(ZRShareGetTotal(id));
    std::string maximum = std::to_string(ZRShareGetMaximum(id));
    std::string name = ZRStatsCounterName(id);
    Add(context, {name.c_str(), current.c_str(), total.c_str(), maximum.c_str()}, false);
  }
  SetModified(false);
  SetLoadedOnce(true);
  return true;
}

bool ZRStatsCounters::LoadFromFile(ZRGenericHandlerContext* context, const char*, const char*) {
  return Load(context);
}

bool ZRStatsCounters::SaveTable(ZRGenericHandlerContext*, const char* fileName) {
  if (fileName) SetFilePath(fileName);
  SetModified(false);
  return true;
}
