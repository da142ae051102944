// Whole-file reads and replacements: the one way the suite rewrites a file
// that other processes read at any moment (INI settings files, configuration
// tables).
//
// ReplaceFile writes the new contents under "<file><tempSuffix>" in the
// same folder, syncs them, optionally keeps the previous file as
// "<file><keepSuffix>" (a hard link, or a copy with the file's mode and
// group where linking fails), and renames the temporary file over the
// file. The rename is the only step that touches the file's name, so at
// every moment the file exists and holds either its old or its new
// contents; a failure at any step before it leaves the file as it was and
// removes the temporary file. A replaced file keeps its mode and group
// (whatever the umask) and its owner as far as the process may set it: a
// file of the suite's group replaced by another member of the group
// becomes that member's, and stays the group's with its mode, so every
// program of the suite reads and replaces it as before. A file that did
// not exist gets exactly the mode asked for and, when given, the group. A
// symlinked file is replaced through the link: the link stays, the file it
// names is replaced.
//
// Writers of one file, in any process, take turns: each holds an exclusive
// flock on the temporary file from before it empties it until its rename
// (a writer that waited finds the name taken over and starts again on a
// fresh temporary file).
//
// Every function is thread-safe, logs nothing and reports failure by its
// result with errno set as the system left it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"
#include "ZRFileSys.h"

namespace zr::sys {

struct ReplaceOptions {
  // Suffix of the temporary file beside the target.
  const char* tempSuffix = ".new";
  // Suffix under which the previous file is kept; null keeps nothing.
  const char* keepSuffix = nullptr;
  // Mode and group of a file that did not exist; (gid_t)-1 leaves the
  // group the folder gives.
  mode_t newMode = 0660;
  gid_t newGroup = static_cast<gid_t>(-1);
  // False: the new contents are not synced before the rename (a small
  // state that its reader can rebuild when a crash left it unreadable).
  bool sync = true;
};

// Writes the new contents into the open temporary file; false on an error
// (errno set).
using ReplaceWriter = std::function<bool(int fd)>;

// Replaces the file's contents by what the writer writes (see above). False
// when the temporary file cannot be made, written, synced or renamed; the
// file is then untouched. Not keeping the previous file is not a failure.
[[nodiscard]] ZR_EXPORT bool ReplaceFile(const std::string& path, const ReplaceOptions& options,
                           const ReplaceWriter& write);

// ReplaceFile in two steps, for a write of several files that is whole or
// nothing: Prepare makes, writes and syncs the temporary file and keeps its
// writers' lock; Commit keeps the previous file and renames the temporary
// file over the file; Abandon (or the end of an uncommitted one) removes
// the temporary file, the file untouched. Prepare and Commit fail as
// ReplaceFile does (errno set) and abandon then. One thread at a time.
class ZR_EXPORT PendingReplace {
 public:
  PendingReplace() = default;
  PendingReplace(PendingReplace&& other) noexcept;
  PendingReplace& operator=(PendingReplace&&) = delete;
  PendingReplace(const PendingReplace&) = delete;
  PendingReplace& operator=(const PendingReplace&) = delete;
  ~PendingReplace();

  [[nodiscard]] bool Prepare(const std::string& path, const ReplaceOptions& options, const ReplaceWriter& write);
  [[nodiscard]] bool Commit();
  void Abandon();
  // Whether there was a file to replace (after Prepare).
  bool Existed() const { return m_bExisted; }

 private:
  std::string m_Target;
  std::string m_Temp;
  const char* m_KeepSuffix = nullptr;
  bool m_bExisted = false;
  int m_Fd = -1;
};

// Takes back the last ReplaceFile of path that kept its previous file
// under keepSuffix: that file (its stamp must be previous, the file as it
// was before; a copy of it the same size is taken too) goes back under the
// name, by one rename. existed false: there was no file before, and the
// new one is removed. False when it cannot be done (the file then holds
// the new contents).
ZR_EXPORT bool RestoreKept(const std::string& path, const char* keepSuffix, bool existed,
                           const FileVersion& previous);

// Reads a whole file into out. False when it cannot be opened or read
// (errno set; ENOENT for a missing file); out then holds what was read.
ZR_EXPORT bool ReadWholeFile(const std::string& path, std::string& out);

// ReadWholeFile that also gives the stamp of the very file it read.
ZR_EXPORT bool ReadWholeFile(const std::string& path, std::string& out, FileVersion* stamp);
// The stamp of an open file (GetFileVersion gives that of a path).
ZR_EXPORT bool VersionOfFd(int fd, FileVersion& stamp);

// Reads an append-only file from where the caller stopped: *id names the
// file read before (zeroes for none) and *offset how far. When the file
// open now is the same file and not shorter, out receives the bytes from
// *offset to its end; otherwise (replaced, truncated, first read) it
// receives the whole file and *restarted is set. *id is updated to the file
// read. False when it cannot be opened or read (errno; ENOENT for none).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
};
ZR_EXPORT bool ReadFileSince(const std::string& path, FileId* id, uint64_t offset, std::string* out,
                             bool* restarted);

// Creates an empty file with exactly the mode and, when not (gid_t)-1, the
// group, never touching a file that exists: false with EEXIST then.
[[nodiscard]] ZR_EXPORT bool CreateFileExclusive(const std::string& path, mode_t mode, gid_t group);

// Appends text to an existing file whole or not at all: the bytes are
// written and synced; when a write or the sync fails (a full disk) the file
// is cut back to its length before, so no reader ever finds half a line
// (a recipient's address cut short would be another address). False, with
// errno, when the file cannot be opened or the text not appended. For files
// one writer appends to at a time.
[[nodiscard]] ZR_EXPORT bool AppendWhole(const std::string& path, const std::string& text);

}  // namespace zr::sys
