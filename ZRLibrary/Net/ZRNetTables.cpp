// The network classes' table look-ups (see ZRNetTables.h).
#include "ZRNetTables.h"

#include <atomic>

#include "ZRRtlNet.h"

bool ZRNetTables::GetHostByName(const char* host, in_addr* address) {
  if (!host || !*host || !address) return false;
  uint32_t found = 0;
  if (!ZRGetHostByName4(host, &found, nullptr, 0, 0) || found == 0) return false;
  address->s_addr = found;
  return true;
}

void ZRNetTables::RecordCertificate(const char*, const char*, const char*) {}
std::string ZRNetTables::RangeActions(const char*) { return {}; }
bool ZRNetTables::IsAllowedHost(const char*) { return false; }
bool ZRNetTables::IsDeniedHost(const char*) { return false; }
bool ZRNetTables::FindBanned(const char*, BannedRow*) { return false; }
void ZRNetTables::UpdateBanned(const char*, const BannedChange&) {}
bool ZRNetTables::CheckDnsBL(const char*, char*, size_t) { return false; }
void ZRNetTables::ReloadChangedTables(int) {}

namespace {
ZRNetTables& NoRows() {
  static ZRNetTables* none = new ZRNetTables;  // never freed: sessions may run at exit
  return *none;
}
std::atomic<ZRNetTables*> g_tables{nullptr};
}  // namespace

ZRNetTables& ZRGetNetTables() {
  ZRNetTables* tables = g_tables.load(std::memory_order_acquire);
  return tables ? *tables : NoRows();
}

void ZRSetNetTables(ZRNetTables* tables) { g_tables.store(tables, std::memory_order_release); }
