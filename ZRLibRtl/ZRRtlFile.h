// Run-time library: file and folder functions on paths in the suite's code
// page, with '\' or '/' between components (both work; the system sees '/').
//
// Moves never replace an existing target: a move onto an existing file
// fails and leaves both files as they were, whatever the copy flag says.
// The copy fallback of ZRMoveFile (for moves the system refuses, such as
// across file systems) writes the copy under a hidden temporary name in the
// target folder and renames it into place, so no other process ever picks
// up half a file. Folders are created with the suite's folder security
// (ZRSimpleSecurityAttributes). Only the first 255 characters of a path
// take part in the folder functions.
//
// Results only: nothing logs, errno is left as the system set it. Every
// function is thread-safe; the name functions touch only the caller's text.
#pragma once

#include "ZRExport.h"

extern "C" {

[[nodiscard]] ZR_EXPORT bool ZRDeleteFile(const char* path);
// Copies source over target (created or emptied); a failed copy leaves
// the partial target.
[[nodiscard]] ZR_EXPORT bool ZRCopyFile(const char* source, const char* target);
// Renames source to target; when the system refuses for another reason
// than an existing target and copy is set, copies and deletes the source.
[[nodiscard]] ZR_EXPORT bool ZRMoveFile(const char* source, const char* target, bool copy);
[[nodiscard]] ZR_EXPORT bool ZRMoveDirectory(const char* source, const char* target);
// Removes an empty folder.
ZR_EXPORT bool ZRDeleteDirectory(const char* path);
// True when the folder exists (trailing separators allowed).
ZR_EXPORT bool ZRVerifyDirectory(const char* path);
// Creates the folder and its missing parents; true when it exists afterwards.
ZR_EXPORT bool ZRCreateDirectory(const char* path);

// The text after the '.' of the last component's extension, or the path
// itself when the last component has none.
ZR_EXPORT char* ZRFindFileType(const char* path);
// Cuts the path at the '.' of its extension, in place; returns path.
ZR_EXPORT char* ZRRemoveFileType(char* path);
// The text after the last ':', '\' or '/', or the path itself.
ZR_EXPORT char* ZRFindFileName(const char* path);
// Cuts the file name in place: at the last '\' or '/' (which goes too), or
// after a ':' that comes later (which stays); returns path.
ZR_EXPORT char* ZRRemoveFileName(char* path);

}  // extern "C"
