// Files a process of the suite opens in a place another account can
// change: the group's settings and tables folders, the spool, the mail
// folders' state files, the run folder. A member of the group may put a
// link, a FIFO or a device under any name there, or take and keep a lock
// on a file there; nothing it does may lead this process's writes to a
// file it could not write itself, nor hold this process without end.
//
// - OpenRegularFileFor opens by the name itself, never through a link,
//   never waiting for a FIFO's other end, and only a regular file.
// - FlockWithin (ZRFileSys.h) bounds a wait on a lock; FlockWithinOrSay
//   also names the holder past it.
// - ReadSmallFile (ZRFileSys.h) reads only a regular file (a link to one
//   followed): a FIFO or device is refused without waiting (EINVAL).
//
// Every function is thread-safe and reports failure by its result with
// errno set; only FlockWithinOrSay writes (one line on stderr).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

// Opens a file this process reads or writes in a folder another account
// can write: flags are O_RDONLY, O_WRONLY or O_RDWR with O_CREAT, O_EXCL,
// O_TRUNC or O_APPEND as wanted; the name is never followed, a FIFO or
// device is never waited on and is refused as OpenRegularFile says (ELOOP
// for a link, EISDIR for a folder, EINVAL for another kind; ENXIO for a
// FIFO opened for writing that nobody reads), and O_TRUNC cuts the file
// only once it is known to be a regular one. The descriptor (blocking,
// close on exec), or -1 with errno.
ZR_EXPORT int OpenRegularFileFor(const std::string& path, int flags, mode_t mode = 0660);

// At most limit bytes of a regular file (OpenRegularFile, never followed)
// into out; false with errno as OpenRegularFile or the read left it.
ZR_EXPORT bool ReadSmallRegularFile(const std::string& path, std::string& out, size_t limit);

// Takes a shared flock on an open file, waiting up to waitMs, as
// FlockWithin takes an exclusive one.
ZR_EXPORT bool FlockSharedWithin(int fd, int waitMs);

// FlockWithin (shared with shared) on a file another account can hold;
// past the wait a line on stderr names the file, its holders and what was
// not done ("ZRSmtp: /etc/quillmere/registry.ini.lock was held by pid 12
// for 10 s: the settings ... were not written").
ZR_EXPORT bool FlockWithinOrSay(int fd, int waitMs, const std::string& path, const std::string& undone,
                                bool shared = false);

// How long a writer of settings or a table waits for the writers' lock,
// which a member of the group may take and keep.
inline constexpr int kWritersLockWaitMs = 10000;

// How long a service waits for a lock on a file it keeps beside the mail
// (a folder's kept state, its claims), which a member of the group can
// also take: past it the work goes on without that file.
inline constexpr int kKeptFileLockWaitMs = 2000;

}  // namespace zr::sys
