// Message sets resolved against a snapshot (see ZRImapMessageSet.h).
#include "ZRImapMessageSet.h"

#include <algorithm>
#include <utility>

bool ZRImapMessageSet::Parse(std::string_view text) {
  if (ParseUID(text, &m_Ranges)) return true;
  m_Ranges.clear();
  return false;
}

bool ZRImapMessageSet::Contains(uint64_t value, uint64_t largest) const {
  for (const ZRImapRange& r : m_Ranges) {
    uint64_t a = r.low == kZRImapStar ? largest : r.low;
    uint64_t b = r.high == kZRImapStar ? largest : r.high;
    if (a > b) std::swap(a, b);
    if (value >= a && value <= b) return true;
  }
  return false;
}

bool ZRImapMessageSet::Resolve(const std::vector<ZRMailStore::Item>& snapshot, bool byUid,
                               std::vector<size_t>* positions) const {
  positions->clear();
  const size_t count = snapshot.size();
  // Each range becomes an interval [first, last) of positions; the
  // intervals are merged at the end, so overlapping ranges name a message
  // once and the order is the mailbox's.
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(m_Ranges.size());
  uint64_t largest = byUid ? (count ? uint64_t(snapshot.back().uid) : 0) : count;
  for (const ZRImapRange& r : m_Ranges) {
    if (!byUid && ((r.low != kZRImapStar && r.low > count) || (r.high != kZRImapStar && r.high > count)))
      return false;
    uint64_t a = r.low == kZRImapStar ? largest : r.low;
    uint64_t b = r.high == kZRImapStar ? largest : r.high;
    if (a > b) std::swap(a, b);
    if (b == 0) continue;  // "*" of an empty mailbox
    if (!byUid) {
      spans.emplace_back(size_t(a - 1), size_t(b));
      continue;
    }
    auto first = std::lower_bound(snapshot.begin(), snapshot.end(), a,
                                  [](const ZRMailStore::Item& m, uint64_t v) { return uint64_t(m.uid) < v; });
    auto last = std::upper_bound(snapshot.begin(), snapshot.end(), b,
                                 [](uint64_t v, const ZRMailStore::Item& m) { return v < uint64_t(m.uid); });
    if (first < last) spans.emplace_back(size_t(first - snapshot.begin()), size_t(last - snapshot.begin()));
  }
  std::sort(spans.begin(), spans.end());
  size_t next = 0;  // the first position not yet given out
  for (const auto& [first, last] : spans) {
    for (size_t i = std::max(first, next); i < last; ++i) positions->push_back(i);
    next = std::max(next, last);
  }
  return true;
}
