// ZRDeniedKeywords: the configuration table "Denied Keyword": the denied
// keywords, each with its match mode, which mark a message as spam. Its
// columns are declared in the catalogue (kZRTableDeniedKeywords).
//
// Match modes (first character of the Match cell): "I"/"i" a plain
// substring ignoring case, "N"/"n" an exact-case substring, anything else
// (normally "W", or empty) a '*' pattern found anywhere in the text
// (ZRFindPattern, ignoring case). A
// keyword that begins with '\' and has a Match letter is sought as the
// text after the backslash, plain, ignoring case, whatever the letter (the
// backslash escapes a keyword that would otherwise be a pattern).
//
// The checks go through the rows in table order; the first matching row
// decides and its index (0 to count-1) is given in *position (0 when no row
// matches, also for a null or empty text). An empty keyword never matches
// (a blank row would otherwise mark every message). The rows are read in
// place under the table's shared lock, never copied.
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check.
//
// One object per program (ZRTableRegistry, row 5), built on first use.
// Thread-safe: many sessions check at once. Failures: false.
#pragma once

#include <cstdint>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRDeniedKeywords : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 5;
  static constexpr int32_t kColumnKeyword = 0;
  static constexpr int32_t kColumnMatch = 1;

  ZRDeniedKeywords() : ZRAbstractHandler(kZRTableDeniedKeywords) {}
  ~ZRDeniedKeywords() override = default;

  // Each keyword by its match mode (patterns with ZRFindPattern).
  bool Check(ZRGenericHandlerContext* context, const char* text, int32_t* position);
  // The same, except that a pattern-mode keyword is sought with the smart
  // search (ZRStringSearchSmart), which also finds it spelt with
  // separators between its letters.
  bool CheckSmart(ZRGenericHandlerContext* context, const char* text, int32_t* position);
  // The first row whose keyword contains text, ignoring case (the Match
  // column is not read; an empty text is found in the first non-empty
  // keyword, a null text nowhere).
  bool CheckStart(ZRGenericHandlerContext* context, const char* text, int32_t* position);

 private:
  bool Search(const char* text, int32_t* position, bool smart);
};
