// ZRDirectoryEntries: a cached listing of one directory, in unique-number
// order.
//
// Read lists the files (not directories) of a directory that match a
// pattern and sorts them by the unique number of their names (names with
// equal numbers keep name order). The listing is kept for "Directory Cache
// Life" seconds: a later read of the same directory and pattern (compared
// without case) within that time uses it unchanged, so a mailbox is listed
// once per period and not once per command. Callers that must see the
// current state pass keep = false (or force), which lists again. The array
// starts at "Directory Entries Count" records and grows by at most that
// many at a time.
//
// First/Next/Close walk the listing; the accessors describe the current
// entry (a zero record past the end: empty name, size 0, the zero time).
//
// Ownership: the object owns its records. Thread-safety: one thread per
// object (each session owns its own). Failure form: an unreadable directory
// is an empty listing.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ZRFileEntry.h"
#include "ZRBaseLock.h"

class ZRDirectoryEntries : public ZRBaseLock {
 public:
  ZRDirectoryEntries() = default;
  ~ZRDirectoryEntries() override = default;
  ZRDirectoryEntries(const ZRDirectoryEntries&) = delete;
  ZRDirectoryEntries& operator=(const ZRDirectoryEntries&) = delete;

  bool First(const char* directory, const char* pattern, bool keep);
  bool Next();
  void Close();
  int CountFiles(const char* directory, const char* pattern, bool keep);
  void Read(const char* directory, const char* pattern, bool force);
  void SortByUID();
  // Both forms free the listing, whatever the arguments.
  void Reset();
  void Reset(const char* directory, const char* pattern);

  void SetDirectory(const char* directory) { m_Directory = directory ? directory : ""; }
  const char* GetDirectory() const { return m_Directory.c_str(); }
  void SetFileSearched(const char* pattern) { m_FileSearched = pattern ? pattern : ""; }
  const char* GetFileSearched() const { return m_FileSearched.c_str(); }
  int GetCount() const { return static_cast<int>(m_Entries.size()); }
  size_t GetCapacity() const { return m_Entries.capacity(); }
  int64_t GetReadTime() const { return m_ReadTime; }

  ZRFindData* GetTagData(ZRFindData* out) const { return m_Current.GetTagData(out); }
  uint32_t GetAttribute() const { return m_Current.GetAttribute(); }
  const char* GetFilename();
  const char* GetPathname();
  const char* GetFilenameUtf7();
  uint32_t GetSize() const { return m_Current.GetSize(); }
  int64_t GetFileUid() const { return m_Current.GetFileUid(); }
  const char* GetFileUidText();
  int64_t GetTimeUTC() const { return m_Current.GetTimeUTC(); }
  int64_t GetTimeCreateUTC() const { return m_Current.GetTimeCreateUTC(); }
  struct tm* GetTimeLOC(struct tm* local) const { return m_Current.GetTimeLOC(local); }
  struct tm* GetTimeCreateLOC(struct tm* local) const { return m_Current.GetTimeCreateLOC(local); }
  bool IsDirectory() const { return m_Current.IsDirectory(); }
  bool StartWithDot() const { return m_Current.StartWithDot(); }

  static int64_t ExtractUid(const ZRFindData& data);

 private:
  void SetCurrent();
  void Append(const ZRFindData& data);

  std::string m_Directory;
  std::string m_FileSearched;
  std::vector<std::unique_ptr<ZRFileEntry>> m_Entries;
  size_t m_Index = 0;
  ZRFileEntry m_Current;
  int64_t m_ReadTime = 0;
  std::string m_PathName;
  std::string m_FileName;
  std::string m_Utf7Name;
  std::string m_UidText;
};
