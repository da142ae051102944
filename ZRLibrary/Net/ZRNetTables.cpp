// The network classes' table look-ups over the configuration tables (see
// ZRNetTables.h).
#include "ZRNetTables.h"

#include <atomic>
#include <mutex>
#include <string>

#include "ZRDnsBL.h"
#include "ZRGenericItem.h"
#include "ZRHostInformation.h"
#include "ZRInternicRanges.h"
#include "ZRPlainTables.h"
#include "ZRProgramIdentity.h"
#include "ZRTableRegistry.h"
#include "ZRLibOutput.h"

namespace {

constexpr const char* kCaller = "ZRNetTables";

// Banned-hosts columns (the catalogue's kZRTableHostBanned).
constexpr int32_t kBannedAddress = 0;
constexpr int32_t kBannedAbuses = 1;
constexpr int32_t kBannedStart = 2;
constexpr int32_t kBannedLast = 3;
// "SSL Infos" columns.
constexpr int32_t kSerial = 0;

// One lock per changed table: a read, the decision and the write make one
// step, so two sessions never add the same serial twice or lose a count.
std::mutex& CertificateLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: sessions may run at exit
  return *lock;
}
std::mutex& BannedLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// A table about to be changed holds its file's rows first; false when the
// file could not be read (a save would then replace rows never seen).
// Called under the table's lock above.
bool ReadBeforeChanging(ZRAbstractHandler& table, ZRGenericHandlerContext* context) {
  if (table.LoadedOnce()) return true;
  std::string path = table.GetFilePath();
  if (path.empty()) return false;
  table.LoadFromFile(context, path.c_str(), kCaller);
  return table.LoadedOnce();
}

// The program's banned-hosts table, or null when it keeps none.
ZRAbstractHandler* BannedTable() {
  const char* name = ZRGetProgramIdentity().bannedHostsTable;
  return name ? ZRTableRegistry::Table(ZRTableRegistry::Find(name)) : nullptr;
}

bool Matches(ZRAbstractHandler& table, const char* address) {
  if (!address || !*address) return false;
  ZRGenericHandlerContext context;
  return table.FindW(&context, 0, address) >= 0;
}

}  // namespace

bool ZRNetTables::GetHostByName(const char* host, in_addr* address) {
  if (!host || !*host || !address) return false;
  in_addr found{};
  int32_t length = int32_t(sizeof(found));
  if (!ZRHostInformation::GetHostByName(host, &found, &length) || found.s_addr == 0) return false;
  *address = found;
  return true;
}

void ZRNetTables::RecordCertificate(const char* serial, const char* subject, const char* issuer) {
  if (!serial || !*serial || !subject || !issuer) return;
  ZRSSLInfos& table = ZRTableRegistry::Get<ZRSSLInfos>();
  ZRGenericHandlerContext context;
  std::lock_guard<std::mutex> guard(CertificateLock());
  if (!ReadBeforeChanging(table, &context)) return;
  if (table.FindI(&context, kSerial, serial) >= 0) return;
  if (table.Add(&context, {serial, subject, issuer}, true) == 0) return;
  // A new server's certificate is rare: it goes to the file at once.
  if (!table.SaveIfModified(&context, true, __FILE__, __LINE__))
    ZRLibWriteLog(__FILE__, __LINE__, "ZRNetTables", "NET: Unable to Save %s", table.GetFilePath().c_str());
}

std::string ZRNetTables::RangeActions(const char* address) {
  if (!address || !*address) return {};
  char actions[64] = {};
  ZRGenericHandlerContext context;
  if (!ZRTableRegistry::Get<ZRInternicRanges>().CheckAddress(&context, address, actions, sizeof(actions)))
    return {};
  return actions;
}

bool ZRNetTables::IsAllowedHost(const char* address) {
  return Matches(ZRTableRegistry::Get<ZRHostsAllowed>(), address);
}

bool ZRNetTables::IsDeniedHost(const char* address) {
  return Matches(ZRTableRegistry::Get<ZRHostsDenied>(), address);
}

bool ZRNetTables::FindBanned(const char* address, BannedRow* row) {
  ZRAbstractHandler* table = BannedTable();
  if (!table || !address || !*address || !row) return false;
  ZRGenericHandlerContext context;
  ZRGenericItem item(table, table->GetMaxCols());
  if (!table->FindI(&context, kBannedAddress, address, &item, false)) return false;
  row->abuses = item.GetInt(kBannedAbuses);
  row->startDate = item.GetTime(kBannedStart);
  row->lastDate = item.GetTime(kBannedLast);
  return true;
}

void ZRNetTables::UpdateBanned(const char* address, const BannedChange& change) {
  ZRAbstractHandler* table = BannedTable();
  if (!table || !address || !*address || !change) return;
  ZRGenericHandlerContext context;
  std::lock_guard<std::mutex> guard(BannedLock());
  if (!ReadBeforeChanging(*table, &context)) return;
  ZRGenericItem item(table, table->GetMaxCols());
  bool exists = table->FindI(&context, kBannedAddress, address, &item, false);
  BannedRow row;
  if (exists) {
    row.abuses = item.GetInt(kBannedAbuses);
    row.startDate = item.GetTime(kBannedStart);
    row.lastDate = item.GetTime(kBannedLast);
  }
  if (!change(row, exists)) return;
  uint32_t key = exists ? item.GetKey() : 0;
  if (key && table->SetIntByKey(&context, key, kBannedAbuses, row.abuses, true)) {
    table->SetTimeByKey(&context, key, kBannedStart, row.startDate, true);
    table->SetTimeByKey(&context, key, kBannedLast, row.lastDate, true);
    return;
  }
  // A new row (or one that went meanwhile, by a reload) in one step, so a
  // reader never sees it half written.
  std::string abuses = std::to_string(row.abuses);
  std::string start = std::to_string(row.startDate);
  std::string last = std::to_string(row.lastDate);
  table->Add(&context, {address, abuses.c_str(), start.c_str(), last.c_str()}, true);
}

bool ZRNetTables::CheckDnsBL(const char* address, char* report, size_t reportSize) {
  if (!address || !*address || !report || reportSize == 0) return false;
  ZRGenericHandlerContext context;
  // Kept per address: the mover asks about the same clients' messages.
  return ZRTableRegistry::Get<ZRDnsBL>().CheckAddressKept(&context, address, report, reportSize);
}

void ZRNetTables::ReloadChangedTables(int kind) {
  const ZRTableRegistryRow* rows = ZRTableRegistry::Rows();
  for (int32_t row = 0; rows[row].dataSetName; ++row) {
    if (!rows[row].reload || (rows[row].reloadKind != kind && rows[row].reloadKind != 9)) continue;
    // A table never built was never loaded: it has no change to take.
    if (ZRAbstractHandler* table = ZRTableRegistry::Built(row)) table->ReLoadIfChanged(__FILE__, __LINE__);
  }
}

namespace {
ZRNetTables& ProgramTables() {
  static ZRNetTables* tables = new ZRNetTables;  // never freed: sessions may run at exit
  return *tables;
}
std::atomic<ZRNetTables*> g_tables{nullptr};
}  // namespace

ZRNetTables& ZRGetNetTables() {
  ZRNetTables* tables = g_tables.load(std::memory_order_acquire);
  return tables ? *tables : ProgramTables();
}

void ZRSetNetTables(ZRNetTables* tables) { g_tables.store(tables, std::memory_order_release); }
