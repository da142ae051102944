// Small helpers the spool threads share: folder settings as paths, bounded
// text copies, and the two-line log of a failed move.
//
// Pure functions and file tests; thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace zrsmtp {

// A folder setting as a path: '\' read as '/', trailing separators dropped.
std::string SettingPath(const std::string& setting);
// Copies text into a buffer of capacity bytes, cut and terminated.
void CopyText(char* out, size_t capacity, const std::string& text);
bool Exists(const std::string& path);
// "<tag>Unable to move file %s" and the target line under it, indented by
// blanks to the width of the tag's first line ("MOV: " gives 17 blanks).
void LogMoveFailure(const char* tag, const std::string& from, const std::string& to);

}  // namespace zrsmtp
