// File-system seams of the platform layer that the run-time library builds
// on: renames that never replace, copies that appear whole or not at all,
// private and trusted folders and files, and the suite's group.
//
// Every function is thread-safe, logs nothing and reports failure by its
// result with errno set as the system left it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

// The gid of the suite's group "quillmere", or the process's own gid when
// the machine has no such group (tests, development trees).
// (Root in an installation only root can change: root's own group.)
ZR_EXPORT gid_t SuiteGroup();

// Renames without ever replacing an existing target (EEXIST then). On file
// systems without RENAME_NOREPLACE, a file is moved by link and unlink.
// EXDEV when the two paths are on different file systems.
[[nodiscard]] ZR_EXPORT bool RenameNoReplace(const std::string& from, const std::string& to);

// Copies a file's bytes. With publish set, the copy is written under a
// hidden temporary name in the target's folder and renamed into place
// without replacing, so another process never sees half a file and an
// existing target is never touched (EEXIST). Without it, the target is
// created or emptied and written in place, as a plain copy does.
[[nodiscard]] ZR_EXPORT bool CopyFileBytes(const std::string& from, const std::string& to, bool publish);
// Writes text as a new file whole or not at all, as the publishing copy
// writes: under the hidden temporary name, synced, renamed into place
// without replacing (EEXIST when the name is taken), mode given.
[[nodiscard]] ZR_EXPORT bool PublishText(const std::string& to, const std::string& text, mode_t mode);
// The publishing copy with the prefix's bytes written before the file's.
[[nodiscard]] ZR_EXPORT bool CopyFileWithPrefix(const std::string& from, const std::string& to, const std::string& prefix);

// Gives a file a second name (a hard link) without copying its bytes: the
// name appears whole at once and shares the file's contents, so it suits
// only files that are replaced by renames, never written in place. Never
// replaces an existing target (EEXIST); EXDEV when the two paths are on
// different file systems, EPERM or EMLINK where links are refused.
[[nodiscard]] ZR_EXPORT bool LinkFile(const std::string& from, const std::string& to);

// Removes the hidden temporaries of publishing copies (".<name>.<pid>.<hex>.part")
// in one folder whose writing process no longer runs: a copy cut short by a
// crash is redone from its source, so its half file is only litter. Returns
// how many were removed.
ZR_EXPORT int RemoveStaleCopies(const std::string& folder);

// Moves a file without ever replacing an existing target (EEXIST then).
// Across file systems (EXDEV) the bytes are copied under a hidden name in
// the target's folder, synced, renamed into place without replacing, given
// the source's modification time (as a rename keeps it), the folder
// synced, and only then the source removed: a crash leaves the file in
// one place or both, never in neither. False when the copy's folder could
// not be synced or the source not removed: the copy stays too.
[[nodiscard]] ZR_EXPORT bool MoveFileNoReplace(const std::string& from, const std::string& to);
// The first half of such a move across file systems, for a caller that
// removes the source itself later (outside a lock it holds for that): the
// bytes copied under a hidden name beside the target, synced, renamed into
// place without replacing (EEXIST) and given the source's modification
// time. The target's folder is not synced: the caller syncs it once for
// all its copies before any source goes.
[[nodiscard]] ZR_EXPORT bool CopyFileNoReplace(const std::string& from, const std::string& to);
// A copy of many, placed later by its caller with the others (a batch into
// another file system that is synced once for all, not once per file):
// the bytes of from written under a hidden name beside to (the name
// RemoveStaleCopies knows), given from's mode and modification time, not
// synced. *staged receives the hidden name, which the caller renames into
// place (RenameNoReplace) once SyncFileSystem (ZRFileSync.h) made the batch's bytes safe,
// then syncs the target's folder; or removes.
[[nodiscard]] ZR_EXPORT bool StageCopy(const std::string& from, const std::string& to, std::string* staged);
// True when both paths exist on the same file system (a rename between
// them can succeed).
ZR_EXPORT bool SameFileSystem(const std::string& a, const std::string& b);

// Marks an open file as being written by this process: an open-file
// lock on its whole length that the kernel drops when the file is closed
// or the process ends, however it ends. False when the lock could not be
// taken (errno set).
ZR_EXPORT bool MarkWriting(int fd);
// True when some open file (of any process) still holds the mark of
// MarkWriting on path; false when nobody does, or the file is gone.
ZR_EXPORT bool BeingWritten(const std::string& path);

// One byte of an open file as a lock shared by the processes that open the
// file: an open-file lock (the kernel drops it when the descriptor closes
// or the process ends, however it ends), shared or exclusive. Never waits:
// false with EAGAIN when another descriptor holds a lock that conflicts.
// A descriptor holds at most one lock on a byte; taking the other kind
// converts it.
ZR_EXPORT bool LockByte(int fd, off_t at, bool exclusive);
ZR_EXPORT bool UnlockByte(int fd, off_t at);
// True when another descriptor holds an exclusive lock on the byte (a
// shared one does not count); nothing is taken.
ZR_EXPORT bool ByteHeldExclusive(int fd, off_t at);

// Bytes the file system holding path still gives an unprivileged writer;
// false when it cannot be asked (errno set).
ZR_EXPORT bool FreeSpace(const std::string& path, unsigned long long* bytes);

// The path with every link, "." and ".." resolved; "" when it does not
// exist (errno set).
ZR_EXPORT std::string ResolvePath(const std::string& path);
// True when path, resolved, is folder or lies below it (folder resolved
// too); false when either does not exist.
ZR_EXPORT bool PathIsInside(const std::string& path, const std::string& folder);
// True for a symbolic link (not followed).
ZR_EXPORT bool IsSymbolicLink(const std::string& path);
// True for a folder that is no symbolic link.
ZR_EXPORT bool IsFolder(const std::string& path);
// True when the file system shows that the folder holds no folder (its
// link count is 2: its own name and "."), so a walk for sub-folders need
// not read its names; false where it cannot show it (a file system whose
// folders count 1 link, or an error).
ZR_EXPORT bool HoldsNoFolder(const std::string& path);

// Writes every byte, going on after interruptions and short writes; false
// on an error (errno set). Async-signal-safe.
[[nodiscard]] ZR_EXPORT bool WriteAll(int fd, const void* data, size_t size);

// Reads a file's text, at most about limit bytes; false when it cannot be
// opened (errno set).
ZR_EXPORT bool ReadSmallFile(const std::string& path, std::string& out, size_t limit);

// Opens a file for reading only when the name itself is a regular file:
// the name is not followed when it is a symbolic link, and a FIFO, socket
// or device is opened without waiting for a writer (O_NOFOLLOW | O_NONBLOCK)
// and then refused by its type, so an input named from outside can neither
// lead elsewhere nor hang the reader. The descriptor (blocking, close on
// exec), or -1 with errno: ELOOP for a link, EISDIR for a folder, EINVAL
// for any other kind of file, else the open's own error. With followLink a
// link to a regular file is opened as that file.
ZR_EXPORT int OpenRegularFile(const std::string& path, bool followLink = false);
// The whole of a regular file (OpenRegularFile, a link followed when asked)
// into out; false with errno as OpenRegularFile or the read left it.
ZR_EXPORT bool ReadRegularFile(const std::string& path, std::string& out, bool followLink);
// The reason OpenRegularFile failed, for a console line ("is a symbolic
// link", "is a folder", "is not a regular file", else the system's text).
ZR_EXPORT std::string OpenRegularFileError(int error);

// Takes an exclusive flock on an open file, waiting up to waitMs (-1: for
// ever); false with errno EWOULDBLOCK when another open file still held it
// at the end of the wait, else the flock's own error. A lock in a folder
// another account can write may be taken and kept by that account: a wait
// on it is bounded.
ZR_EXPORT bool FlockWithin(int fd, int waitMs);
// Who holds a lock on the open file, as the system's lock table shows it
// ("pid 1234", "pids 12, 34"); "" when it cannot tell.
ZR_EXPORT std::string LockHolders(int fd);

// A folder that nobody but this process's user (or root) can write into:
// created 0700 when missing (its parents 0755 as needed), then checked
// without following a symlink: a real folder, owned by the effective user
// or by root, not writable by group or others. Logs, crash reports and the
// settings fallback live in such folders.
ZR_EXPORT bool EnsurePrivateFolder(const std::string& path);
// The check of EnsurePrivateFolder alone, on an existing folder.
ZR_EXPORT bool IsPrivateFolder(const std::string& path);

// A settings file that may be trusted: a regular file (not a symlink),
// owned by root or the effective user, writable by nobody else.
ZR_EXPORT bool IsTrustedFile(const std::string& path);

// Creates one folder and gives it exactly the mode (setgid included,
// regardless of the umask) and, when group is not -1, that group (best
// effort: an unprivileged process may hand folders only to its own groups).
// True when the folder was created; EEXIST when it was there.
ZR_EXPORT bool MakeFolder(const std::string& path, mode_t mode, gid_t group);

// The mode of every folder the suite's programs share.
inline constexpr mode_t kSharedFolderMode = 02770;

// A folder the programs of one installation share, which may run as
// different users of the suite's group (run/quillmere, etc/quillmere, the
// log, configuration and spool folders). Every folder it creates, missing
// parents included, gets kSharedFolderMode and SuiteGroup() through
// MakeFolder: set after the mkdir, never left to the umask (which would
// give 0750 and the creator's group, and lock the group's other users out
// of named objects and logs). An existing folder is left as its owner set
// it. True when the path is a folder afterwards. Private folders (the
// fallback log folder, crash reports) use EnsurePrivateFolder instead.
ZR_EXPORT bool MakeSharedFolder(const std::string& path);

// What tells one version of a file from the next: the modification time,
// the size and the file itself (device and inode, so a file replaced by a
// rename is a new version even within one clock tick of the old).
struct FileVersion {
  int64_t modifiedNs = 0;
  int64_t size = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileVersion&) const = default;
};
// The version of an existing regular file (links followed); false when it
// is missing or no regular file (errno ENOENT or EISDIR, ...).
ZR_EXPORT bool GetFileVersion(const std::string& path, FileVersion* version);

}  // namespace zr::sys
