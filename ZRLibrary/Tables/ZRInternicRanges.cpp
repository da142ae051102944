// The IP ranges learnt from whois answers (see ZRInternicRanges.h).
#include "ZRInternicRanges.h"

#include "ZRGenericItem.h"
#include "ZRRtlNet.h"
#include "ZRRtlText.h"
#include "ZRSys.h"
#include "ZRTableChecksRemote.h"

namespace {

// A dotted text as a host-order number, as the ranges compare them.
uint32_t HostOrder(const char* text) { return ZRHtoNL(ZRInetAddr(text)); }

// Wider ranges than this never count.
constexpr uint32_t kWidest = 2147483647u;

}  // namespace

uint64_t ZRInternicRanges::Stamp() const {
  return ColumnStamp(kColumnStart) + ColumnStamp(kColumnEnd);
}

std::shared_ptr<const ZRInternicRanges::Ranges> ZRInternicRanges::Current() {
  std::lock_guard<std::mutex> guard(m_RangesLock);
  if (m_pRanges && m_pRanges->stamp == Stamp()) return m_pRanges;
  auto fresh = std::make_shared<Ranges>();
  ScanRows(0, [&](const ZRGenericItem& row) {
    // Under the rows' lock: the stamp belongs to exactly these rows.
    if (fresh->list.empty()) fresh->stamp = Stamp();
    fresh->list.push_back({HostOrder(row.Text(kColumnStart)), HostOrder(row.Text(kColumnEnd)), row.GetKey()});
    return true;
  });
  if (fresh->list.empty()) fresh->stamp = Stamp();
  m_pRanges = fresh;
  return m_pRanges;
}

uint32_t ZRInternicRanges::Narrowest(uint32_t address) {
  std::shared_ptr<const Ranges> ranges = Current();
  uint32_t best = kWidest;
  uint32_t key = 0;
  for (const Range& r : ranges->list) {
    if (r.start <= address && address <= r.end && r.end - r.start < best) {
      best = r.end - r.start;
      key = r.key;
    }
  }
  return key;
}

bool ZRInternicRanges::Find(ZRGenericHandlerContext* context, const char* address, ZRGenericItem* row) {
  if (!address || !row) return false;
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().RangeFind(address, row);
  uint32_t key = Narrowest(HostOrder(address));
  return key != 0 && GetByKey(context, key, row, false);
}

bool ZRInternicRanges::CheckAddress(ZRGenericHandlerContext* context, const char* address, ZRGenericItem* row) {
  if (!address || !row) return false;
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().RangeCheckAddress(address, row);
  uint32_t value = HostOrder(address);
  if (ZRCheckPrivateNetworkU(value)) return false;
  uint32_t key = Narrowest(value);
  if (key == 0 || !GetByKey(context, key, row, false)) return false;
  if (row->GetTime(kColumnTime) <= zr::sys::Now()) return false;
  // One engine operation: it also marks the table modified.
  IncrementIntByKey(context, key, kColumnCounter, false);
  return true;
}

bool ZRInternicRanges::CheckAddress(ZRGenericHandlerContext* context, const char* address, char letter) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().RangeCheckAction(address, letter);
  ZRGenericItem row(this, GetMaxCols());
  if (!CheckAddress(context, address, &row)) return false;
  const char sought[2] = {letter, '\0'};
  return ZRStrstrIConst(row.Text(kColumnAction), sought) != nullptr;
}

bool ZRInternicRanges::CheckAddress(ZRGenericHandlerContext* context, const char* address, char* buffer,
                                    size_t capacity) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().RangeGetAction(address, buffer, capacity);
  ZRGenericItem row(this, GetMaxCols());
  if (!CheckAddress(context, address, &row)) return false;
  if (buffer && capacity) row.CopyText(kColumnAction, buffer, capacity);
  return true;
}
