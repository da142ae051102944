// Putting written files and folder entries on stable storage.
//
// - SyncStream flushes a stdio stream and syncs its file: after it returns
//   true the bytes written through the stream survive a crash. It also
//   reports a write that failed earlier (the stream's error flag), so a
//   writer that did not check every call still learns that the file is
//   short (a full disk).
// - SyncFolder syncs a folder, so that the names created, renamed or
//   removed in it survive a crash.
//
// Thread-safe (per stream, as stdio is). Failures: false, errno set.
#pragma once

#include <cstdio>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

ZR_EXPORT bool SyncStream(FILE* stream);
ZR_EXPORT bool SyncFolder(const std::string& path);

}  // namespace zr::sys
