// Directory listings with the rules Windows directory searches follow.
//
// - MatchFileName: a file-name pattern with '*' and '?' matched without
//   case; "*" and "*.*" match every name, a pattern ending in ".*" also
//   matches the name without that extension ("*.*" matches "README"), a
//   pattern ending in '.' matches only names without a dot, and a '?' that
//   meets a '.' of the name or the name's end matches nothing ("a?.txt"
//   finds "a.txt", "???" finds "ab").
// - ListDirectory: a snapshot of the entries of one folder that match a
//   pattern, sorted by name as NTFS returns them (without case, then by
//   bytes), so dated spool and mailbox names come in arrival order. "." and
//   ".." are listed like any other name when the pattern matches them. Each
//   entry carries Windows attribute bits and its dates. A symbolic link is
//   described by what it points to and also carries kAttributeReparsePoint,
//   as a link or junction does on Windows: walks over a tree never descend
//   through it, so a link back up the tree cannot make a walk count twice
//   or run for ever.
// - ListDirectoryNames: the same entries from the names alone, for folders
//   so large that a look at every file would cost more than the listing
//   (a mailbox of 100,000 messages): only name and the attribute bits
//   kAttributeDirectory and kAttributeReparsePoint are filled (a symbolic
//   link is marked as one and not followed), from the entry type the file
//   system gives, asking the entry itself only where it gives none; size
//   and dates stay 0. In directory order, not sorted. ForEachName hands
//   the same to a visitor, name by name, keeping nothing.
// - ForEachName with unchanged: also says whether the folder provably did
//   not change while it was read, so the names seen are one state of it
//   (no rename into it half seen): its change time was older than the
//   clock when the read began and is the same after it, on a local file
//   system (ext4, XFS, Btrfs, tmpfs) that keeps times to the nanosecond.
//   Any doubt gives false: the caller reads again under its own lock.
// - FolderChangeStamp: a folder's change time now, and whether it is
//   settled as above (older than the clock, to the nanosecond, on such a
//   local file system), so any later change of the folder (a name
//   entering, leaving or renamed) gives another one. A caller that kept
//   what it read of a settled folder knows it is still true while the
//   stamp stays the same.
//
// Thread-safe; nothing is kept between calls. An unreadable or missing folder
// gives false and an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZRExport.h"
#include "ZRTextFile.h"

namespace zr::sys {

// Windows attribute bits of listed entries.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

struct ListedEntry {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileDates dates;
};

ZR_EXPORT bool MatchFileName(const char* pattern, const char* name);

// Orders names as NTFS lists them: without case first, then by bytes.
ZR_EXPORT int CompareFileNames(const std::string& a, const std::string& b);

ZR_EXPORT bool ListDirectory(const std::string& directory, const std::string& pattern,
                             std::vector<ListedEntry>* entries);
ZR_EXPORT bool ListDirectoryNames(const std::string& directory, const std::string& pattern,
                                  std::vector<ListedEntry>* entries);
struct ChangeStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool settled = false;  // any later change gives another stamp
  bool precise = false;  // a local file system with times to the nanosecond
  bool SameTime(const ChangeStamp& o) const { return seconds == o.seconds && nanoseconds == o.nanoseconds; }
};
// False when the folder cannot be looked at.
ZR_EXPORT bool FolderChangeStamp(const std::string& directory, ChangeStamp* stamp);

ZR_EXPORT bool ForEachName(const std::string& directory, const std::string& pattern,
                           const std::function<void(const char* name, uint32_t attributes)>& visit,
                           bool* unchanged = nullptr);

}  // namespace zr::sys
