// Putting written files and folder entries on stable storage.
//
// - SyncStream flushes a stdio stream and syncs its file: after it returns
//   true the bytes written through the stream survive a crash. It also
//   reports a write that failed earlier (the stream's error flag), so a
//   writer that did not check every call still learns that the file is
//   short (a full disk).
//   The file's data is synced (fdatasync): its bytes and size, not its
//   times.
// - SyncFolder syncs a folder, so that the names created, renamed or
//   removed in it survive a crash. Callers of the same folder share syncs
//   (a group commit): a call returns after a sync that started after the
//   call began, whoever ran it; a sync already running when the call
//   began does not count. A failure of the sync that covers a caller, or
//   of a later one, is reported to it.
//
// - SyncFileSystem syncs the whole file system that holds a path (every
//   file and folder written on it so far): for a recovery that does not
//   know which folders a killed process left unsynced.
//
// Thread-safe (per stream, as stdio is). Failures: false, errno set.
#pragma once

#include <cstdio>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

[[nodiscard]] ZR_EXPORT bool SyncStream(FILE* stream);
[[nodiscard]] ZR_EXPORT bool SyncFolder(const std::string& path);
[[nodiscard]] ZR_EXPORT bool SyncFileSystem(const std::string& path);

}  // namespace zr::sys
