// ZRFriendKeywords: the configuration table "Friend Keywords": the friend
// keywords, which exempt a message from the spam checks. Its column is
// declared in the catalogue (kZRTableFriendKeywords).
//
// Each keyword is a '*' pattern found anywhere in a text, ignoring case
// (ZRFindPattern). The checks go through the rows in table order; the first
// matching row decides and its index is given in *position (0 when none
// matches). An empty keyword never matches, a null or empty text matches
// nothing. The rows are read in place under the table's shared lock.
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check.
//
// One object per program (ZRTableRegistry, row 11), built on first use.
// Thread-safe: many sessions check at once. Failures: false.
#pragma once

#include <cstdint>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRFriendKeywords : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 11;
  static constexpr int32_t kColumnKeyword = 0;

  ZRFriendKeywords() : ZRAbstractHandler(kZRTableFriendKeywords) {}
  ~ZRFriendKeywords() override = default;

  // The first keyword found in text.
  bool Check(ZRGenericHandlerContext* context, const char* text, int32_t* position);
  // The first row whose keyword contains text, ignoring case (an empty text
  // is found in the first non-empty keyword, a null text nowhere).
  bool CheckStart(ZRGenericHandlerContext* context, const char* text, int32_t* position);
};
