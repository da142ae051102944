// ZRTableRegistry: the process-wide list of the 36 configuration tables, in
// their fixed order: for each, the data-set name, the default file and the
// settings key that names its file, which settings side reads that key,
// which program loads it (load kind 1 mail-access, 2 SMTP, 9 both), whether
// a service saves it when it stops, and which program reloads it when
// another changed it (reload kind, 0 never).
//
// The rows are constant data. A table object is built on first use (by
// Table, Get or GetHandler) and never destroyed: threads may use tables up
// to the very end of the process. A table built here starts with the path
// FilePath gives then; LoadFromFile sets the path in force later.
//
// Thread-safety: every function may be called from any thread; each table
// is built once. Failures: Find gives -1, Table null for a bad row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZRAbstractHandler.h"
#include "ZRGenericHandlerContext.h"
#include "ZRProgramIdentity.h"

enum class ZRTableSide : int32_t { Mail, Smtp, Both };

struct ZRTableRegistryRow {
  const char* dataSetName;
  const char* defaultFile;
  const char* fileNameKey;
  ZRTableSide side;
  int32_t loadKind;    // 1, 2 or 9
  bool save;           // saved, forced, by a service of its load kind when it stops
  int32_t reloadKind;  // 0, 1, 2 or 9
  bool reload;         // set exactly when the reload kind is not 0
};

class ZRTableRegistry {
 public:
  static constexpr int32_t kCount = 36;

  // kCount rows followed by an end row whose data-set name is null.
  static const ZRTableRegistryRow* Rows();
  // The row of a data-set name (ignoring case), or -1.
  static int32_t Find(const char* dataSetName);
  // The row's table, built on first use; null for a bad row.
  static ZRAbstractHandler* Table(int32_t row);
  // The row's table when it has been built, else null (nothing is built).
  static ZRAbstractHandler* Built(int32_t row);
  // A table of the row made apart from the registry, without a file and
  // never loaded: its column names, widths and help; null for a bad row.
  static std::unique_ptr<ZRAbstractHandler> MakeUnregistered(int32_t row);
  // A table by its class: ZRTableRegistry::Get<ZRDnsBL>().
  template <typename Table>
  static Table& Get() {
    return static_cast<Table&>(*ZRTableRegistry::Table(Table::kRegistryRow));
  }

  // The path of the row's file: what its file-name key holds, else the
  // default file in the configuration directory.
  static std::string FilePath(int32_t row);

  // Whether a program of this kind saves the row's table when it stops: a
  // service saves the rows of its load kind (or 9) whose save flag is set;
  // the SMTP service skips the IP ranges, the spammers' addresses and the
  // mail-exchanger cache while "Cache Internic Servers", "Store Spammer
  // Addresses" or "Cache Smtp Servers" is off. Other programs save none.
  static bool IsSavedAtStop(int32_t row, ZRProgramKind kind);
  // Saves (forced, when modified) every built table IsSavedAtStop selects;
  // the number of tables saved.
  static int32_t SaveAtStop(ZRGenericHandlerContext* context, ZRProgramKind kind);
};
