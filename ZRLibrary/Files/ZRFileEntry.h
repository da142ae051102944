// ZRFileEntry: one directory entry as a fixed 320-byte find record.
//
// The record keeps what a directory search reports about an entry: Windows
// attribute bits, creation, last-access and last-write times as file times
// (100 ns units since 1601), the size in two 32-bit halves and the name.
// Listings hold entries as these records, so a cached mailbox listing is a
// plain array of fixed records. The short (8.3) name stays empty.
//
// Value type; no locks; no failures (a zero record has an empty name).
#pragma once

#include <cstdint>
#include <ctime>

#include "ZRDirList.h"
#include "ZRObject.h"

struct ZRFileTime {
  uint32_t low = 0;
  uint32_t high = 0;
};

struct ZRFindData {
  uint32_t attributes = 0;
  ZRFileTime creationTime;
  ZRFileTime lastAccessTime;
  ZRFileTime lastWriteTime;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  uint32_t reserved0 = 0;
  uint32_t reserved1 = 0;
  char fileName[260] = {};
  char alternateFileName[14] = {};
};
static_assert(sizeof(ZRFindData) == 320, "a find record is 320 bytes");

// File time of seconds (and nanoseconds) since 1970, and back. The zero file
// time is 1601-01-01, before 1970: it converts to a negative second count.
ZRFileTime ZRFileTimeFromUnix(int64_t seconds, int32_t nanoseconds = 0);
int64_t ZRFileTimeToUnix(const ZRFileTime& time);

class ZRFileEntry : public ZRObject {
 public:
  ZRFileEntry() = default;
  explicit ZRFileEntry(const ZRFindData& data) : m_Data(data) {}

  // Fills the record from a platform listing entry (name cut to 259 bytes).
  static ZRFindData FromListing(const zr::sys::ListedEntry& entry);

  void SetTagData(const ZRFindData& data) { m_Data = data; }
  ZRFindData* GetTagData(ZRFindData* out) const {
    if (out) *out = m_Data;
    return out;
  }
  const ZRFindData& Data() const { return m_Data; }
  const char* GetFilename() const { return m_Data.fileName; }
  int64_t GetFileUid() const;

  // What the record says; the zero record gives 0, "" and the zero time.
  uint32_t GetAttribute() const { return m_Data.attributes; }
  uint32_t GetSize() const { return m_Data.sizeLow; }
  uint64_t GetSize64() const { return (uint64_t(m_Data.sizeHigh) << 32) | m_Data.sizeLow; }
  int64_t GetTimeUTC() const { return ZRFileTimeToUnix(m_Data.lastWriteTime); }
  int64_t GetTimeCreateUTC() const { return ZRFileTimeToUnix(m_Data.creationTime); }
  struct tm* GetTimeLOC(struct tm* local) const;
  struct tm* GetTimeCreateLOC(struct tm* local) const;
  bool IsDirectory() const { return (m_Data.attributes & zr::sys::kAttributeDirectory) != 0; }
  // A symbolic link (described by what it points to): walks never go
  // through a link to a folder.
  bool IsLink() const { return (m_Data.attributes & zr::sys::kAttributeReparsePoint) != 0; }
  bool StartWithDot() const { return m_Data.fileName[0] == '.'; }
  void Clear() { m_Data = ZRFindData(); }

 private:
  ZRFindData m_Data;
};
