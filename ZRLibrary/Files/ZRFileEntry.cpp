// One directory entry record (see ZRFileEntry.h).
#include "ZRFileEntry.h"

#include <cstring>

#include "ZRMessageUid.h"

namespace {
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;
}  // namespace

ZRFileTime ZRFileTimeFromUnix(int64_t seconds, int32_t nanoseconds) {
  int64_t ticks = seconds * 10000000LL + nanoseconds / 100 + kEpochDelta;
  if (ticks < 0) ticks = 0;
  ZRFileTime t;
  t.low = static_cast<uint32_t>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  t.high = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
  return t;
}

int64_t ZRFileTimeToUnix(const ZRFileTime& time) {
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.high) << 32) | time.low);
  int64_t since = ticks - kEpochDelta;
  // Round toward minus infinity, so the zero file time is a valid past second.
  return since >= 0 ? since / 10000000LL : -((-since + 9999999LL) / 10000000LL);
}

ZRFindData ZRFileEntry::FromListing(const zr::sys::ListedEntry& entry) {
  ZRFindData d;
  d.attributes = entry.attributes;
  d.creationTime = ZRFileTimeFromUnix(entry.dates.created.seconds, entry.dates.created.nanoseconds);
  d.lastAccessTime = ZRFileTimeFromUnix(entry.dates.accessed.seconds, entry.dates.accessed.nanoseconds);
  d.lastWriteTime = ZRFileTimeFromUnix(entry.dates.written.seconds, entry.dates.written.nanoseconds);
  d.sizeHigh = static_cast<uint32_t>(entry.size >> 32);
  d.sizeLow = static_cast<uint32_t>(entry.size & 0xFFFFFFFFu);
  size_t n = entry.name.size() < sizeof d.fileName - 1 ? entry.name.size() : sizeof d.fileName - 1;
  memcpy(d.fileName, entry.name.data(), n);
  return d;
}

int64_t ZRFileEntry::GetFileUid() const { return ZRMessageUid(m_Data.fileName); }

namespace {
struct tm* ToLocal(int64_t seconds, struct tm* local) {
  if (!local) return nullptr;
  time_t t = static_cast<time_t>(seconds);
  localtime_r(&t, local);
  return local;
}
}  // namespace

struct tm* ZRFileEntry::GetTimeLOC(struct tm* local) const { return ToLocal(GetTimeUTC(), local); }
struct tm* ZRFileEntry::GetTimeCreateLOC(struct tm* local) const { return ToLocal(GetTimeCreateUTC(), local); }
