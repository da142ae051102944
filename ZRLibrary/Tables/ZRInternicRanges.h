// ZRInternicRanges: the configuration table "Internic Ranges": the IPv4
// ranges learnt from whois answers, each with its organisation, contacts,
// country, hit counter, action letters ("S" spam, "B" block, "N" nothing;
// several or none) and validity time. Its columns are declared in the
// catalogue (kZRTableInternicRanges).
//
// The checks find the narrowest range holding an address (first and last
// address inclusive; a range whose end is before its start holds nothing;
// among equally narrow ranges the first in table order; a range 2^31 or
// more addresses wide never counts). CheckAddress answers only for a
// public address and a range still valid (Time later than now), and counts
// the hit in the range's Counter; Find answers for any address and any
// validity and counts nothing. Addresses are dotted IPv4 texts.
//
// The ranges are parsed once into a compact list, rebuilt when rows come,
// go, move or change their range or time cells (ColumnStamp), so a check
// walks numbers, not texts.
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check. The row
// comes back only with a range that answers (an expired one stays out).
//
// One object per program (ZRTableRegistry, row 20), built on first use.
// Thread-safe: any number of sessions check at once, the counter update is
// one engine operation. Failures are false (a null or private address, no
// range); what each check then leaves in the caller's row or buffer is
// said beside it below (a caller that shows the best expired range needs
// it, one that copies an action must not get a stale one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRTableCatalogue.h"

class ZRInternicRanges : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 20;
  static constexpr int32_t kColumnStart = 3;
  static constexpr int32_t kColumnEnd = 4;
  static constexpr int32_t kColumnCounter = 8;
  static constexpr int32_t kColumnAction = 9;
  static constexpr int32_t kColumnTime = 10;

  ZRInternicRanges() : ZRAbstractHandler(kZRTableInternicRanges) {}
  ~ZRInternicRanges() override = default;

  // The narrowest range of the address copied into row; true (and the
  // range's Counter raised by one) when the address is public and the
  // range still valid. False otherwise; row may then hold the best,
  // expired range.
  bool CheckAddress(ZRGenericHandlerContext* context, const char* address, ZRGenericItem* row);
  // True when CheckAddress succeeds and the range's Action holds letter,
  // ignoring case.
  bool CheckAddress(ZRGenericHandlerContext* context, const char* address, char letter);
  // When CheckAddress succeeds: the Action cell into buffer (at most
  // capacity-1 characters) and true; otherwise false, buffer untouched.
  bool CheckAddress(ZRGenericHandlerContext* context, const char* address, char* buffer, size_t capacity);
  // The narrowest range holding the address, whatever its validity, copied
  // into row; nothing is counted.
  bool Find(ZRGenericHandlerContext* context, const char* address, ZRGenericItem* row);

 private:
  struct Range {
    uint32_t start;
    uint32_t end;
    uint32_t key;
  };
  struct Ranges {
    uint64_t stamp = ~uint64_t(0);
    std::vector<Range> list;
  };
  // The parsed ranges in force (rebuilt when the rows changed).
  std::shared_ptr<const Ranges> Current();
  // The key of the narrowest range holding the host-order address, or 0.
  uint32_t Narrowest(uint32_t address);
  uint64_t Stamp() const;

  std::mutex m_RangesLock;
  std::shared_ptr<const Ranges> m_pRanges;
};
