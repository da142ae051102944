// ZRDirectory: a search over one directory and one name pattern.
//
// First takes a snapshot of the matching entries, sorted by name (dated
// spool and mailbox names therefore come in arrival order), and makes the
// first one current; Next walks on; Close ends the search. Patterns follow
// the Windows rules ('*' and '?', without case, "*.*" matches every name).
// Directories and the "." and ".." entries are part of a search; the
// counting and deleting helpers skip directories. A symbolic link is listed
// as what it points to and IsLink tells it; the recursive count never goes
// through a link to a folder (one link back up the tree would count a
// folder twice, two would never end).
//
// The accessors describe the current entry; their texts stay valid until
// the next call of the same accessor. Without an open search they give "",
// 0 or false. A directory given with a trailing '/' (or '\') is not
// given a second one.
//
// Ownership: the object owns its snapshot. Thread-safety: one thread per
// object. Failure form: an unreadable or missing directory is an empty
// search (false, 0); nothing is logged.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "ZRFileEntry.h"
#include "ZRBaseLock.h"

class ZRDirectory : public ZRBaseLock {
 public:
  ZRDirectory() = default;
  ~ZRDirectory() override;
  ZRDirectory(const ZRDirectory&) = delete;
  ZRDirectory& operator=(const ZRDirectory&) = delete;

  // The flag has no effect.
  bool First(const char* directory, const char* pattern, bool flag = false);
  bool Next();
  bool Close();

  ZRFindData* GetTagData(ZRFindData* out) const;
  uint32_t GetAttribute() const;
  const char* GetFilename();
  const char* GetPathname();
  const char* GetFilenameUtf7();
  uint32_t GetSize() const;
  int64_t GetFileUid() const;
  const char* GetFileUidText();
  int64_t GetTimeUTC() const;
  int64_t GetTimeCreateUTC() const;
  struct tm* GetTimeLOC(struct tm* local) const;
  struct tm* GetTimeCreateLOC(struct tm* local) const;
  bool IsDirectory() const;
  bool IsLink() const;
  bool StartWithDot() const;
  bool IsOpen() const { return m_bOpen; }

  // Matching entries that are not directories.
  int CountFiles(const char* directory, const char* pattern, bool flag = false);
  // The same over the whole tree below, skipping directories whose name
  // starts with '.' and links to directories.
  int CountFilesRecursive(const char* directory, const char* pattern, bool flag = false);
  // Deletes the matching files (not directories); returns how many it
  // tried, failures included.
  int Delete(const char* directory, const char* pattern);

  // The unique number of a record's name.
  static int64_t ExtractUid(const ZRFindData& data);
  // directory + '/' + name, with no doubled separator.
  static std::string JoinName(const std::string& directory, const char* name);

 private:
  void SetCurrent();

  std::string m_Directory;
  std::string m_Search;
  std::string m_FileName;
  std::string m_Utf7Name;
  std::string m_PathName;
  std::string m_UidText;
  std::vector<zr::sys::ListedEntry> m_Snapshot;
  size_t m_Index = 0;
  bool m_bOpen = false;
  ZRFileEntry m_Current;
};
