// ZRDistList: the configuration table "Distribution List": the
// distribution lists and aliases. Its columns are declared in the
// catalogue (kZRTableDistList): Name, a '*' pattern matched against the
// whole name (ZRMatchWhole, ignoring case); the addresses it expands to;
// Usage 0 (for senders of the local network), 1 (for both) or 2 (for
// outside senders); any other Usage never applies.
//
// Find and Next give the index of the first row at or after a place that
// applies to a name, or -1; the caller reads the row's addresses by index
// and walks on with Next. The rows are read under the table's shared lock
// (a lookup takes no cross-process lock).
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check.
//
// One object per program (ZRTableRegistry, row 7), built on first use.
// Thread-safe.
#pragma once

#include <cstdint>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDistList : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 7;
  static constexpr int32_t kColumnName = 0;
  static constexpr int32_t kColumnAddresses = 1;
  static constexpr int32_t kColumnUsage = 2;

  ZRDistList() : ZRAbstractHandler(kZRTableDistList) {}
  ~ZRDistList() override = default;

  // hostLocal: the sender belongs to the local network. lock is kept for
  // the callers' sake; a lookup never takes the cross-process lock.
  int32_t Find(ZRGenericHandlerContext* context, const char* name, bool hostLocal, bool lock);
  // The same from index last + 1 (-1 at once past the last row).
  int32_t Next(ZRGenericHandlerContext* context, const char* name, bool hostLocal, int32_t last, bool lock);
};
